#pragma once

// Writing every version: the pieces of an Export All that do not touch the pane. A job is a
// stretch of consecutive versions written by one background thread, each to the file
//
//   "{name} {code}.{extension}"
//
// where the code is the step's 48-bit millisecond time in 12 lower-case hexadecimal digits,
// "-", and the version's number (in the document's whole numbering, so unchecked takes leave
// gaps) in lower-case hexadecimal: "Chapter 0199c3a4e7f2-31.txt". Jobs of one export share
// one read-only copy of the document root; each owns everything else it reads.

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/export.hpp"
#include "core/natural.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"
#include "core/versions/shape.hpp"
#include "ui/executor.hpp"

namespace quenna_app::export_pane::writing {

using quenna::export_::Format;
using Configuration = quenna::versions::shape::Configuration;

// Writes one whole file; the atomic writer unless a test puts another in its place. Called
// from background threads, so it must be safe to call from several at once.
using WriteFile = std::function<std::expected<void, std::error_code>(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes)>;

// The atomic writer of the program.
WriteFile atomic_writer();

// `number` in decimal with "," before every group of three digits from the right:
// 1234567 -> "1,234,567".
std::string grouped(const quenna::Natural& number);

// The version code of `number` at `step`'s time: "0199c3a4e7f2-31".
std::string code_of(const quenna::Ulid& step, const quenna::Natural& number);

// "{name} {code}.{extension}", the name cleaned as a single path component.
std::string file_name(std::string_view name, const quenna::Ulid& step,
                      const quenna::Natural& number, Format format);

// A job's first failure: the file it was making and why.
struct Failure {
  std::string file;
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// What a job hands back.
struct Written {
  std::optional<Failure> failure;
  std::size_t written = 0;  // files this job wrote
  friend bool operator==(const Written&, const Written&) = default;
};

// One batch of consecutive versions for one background thread.
struct Job {
  quenna::Ulid step;
  std::string name;
  std::filesystem::path folder;
  std::shared_ptr<const quenna::node::Node> root;
  Format format = Format::Markdown;
  std::vector<std::pair<quenna::Natural, Configuration>> versions;
  WriteFile write;

  // Writes the versions in order and stops at the first that cannot be made or written.
  static Written run(Job job);
};

// How an export ended.
struct Ended {
  struct Done {
    std::uint64_t written = 0;
  };
  struct Stopped {
    std::uint64_t written = 0;
  };
  struct Failed {
    Failure failure;
    std::uint64_t written = 0;
  };
  std::variant<Done, Stopped, Failed> value;

  std::uint64_t written() const;
  // The closing message; `folder` is the export folder's last component.
  std::string message(const quenna::Natural& total, std::string_view folder) const;
};

// `co_await` runs every job at once on the background pool and resumes on the UI thread
// once all have finished, with their results in job order.
class Round {
 public:
  Round(ui::BackgroundExecutor& pool, std::weak_ptr<ui::Dispatcher> dispatcher,
        std::vector<Job> jobs);
  bool await_ready() const noexcept { return jobs_.empty(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> self) {
    start(self.promise().life, self);
  }
  std::vector<Written> await_resume();

 private:
  struct State;
  void start(const std::shared_ptr<ui::detail::TaskLife>& life, std::coroutine_handle<> leaf);

  ui::BackgroundExecutor* pool_;
  std::weak_ptr<ui::Dispatcher> dispatcher_;
  std::vector<Job> jobs_;
  std::shared_ptr<State> state_;
};

// Up to `threads` jobs of up to `batch` versions each, the next versions of `walk` in order;
// none when the walk is over.
std::vector<Job> next_round(quenna::versions::shape::Walk& walk, const Job& pattern,
                            unsigned threads, unsigned batch);

}  // namespace quenna_app::export_pane::writing
