#include <string>
#include <vector>

#include "app/main.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return quenna_app::main(args);
}
