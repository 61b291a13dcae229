#pragma once

// A URL parsed by curl, freed with its owner, and the lower-casing its scheme and host are
// compared under: shared by the update client and the sync socket, which both judge URLs
// before sending anything to them.

#include <curl/curl.h>

#include <cctype>
#include <optional>
#include <string>

namespace quenna_app::curl_url {

struct Url {
  CURLU* handle = ::curl_url();
  Url() = default;
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;
  ~Url() { curl_url_cleanup(handle); }
  // The part `which`; none when the URL has none or it cannot be read.
  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) {
      return std::nullopt;
    }
    std::string out(value);
    curl_free(value);
    return out;
  }
};

inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace quenna_app::curl_url
