#pragma once

// libcurl, opened when first needed rather than at start: the library and
// the ~30 it needs cost every plugin start their loading, and the most
// frequent starts (schema, validate) need none of it. <curl/curl.h> gives
// the types and constants; the functions come from these pointers.

#include <curl/curl.h>

#include <string>

#include "base/result.h"

namespace sdk::core::runtime::internal {

// The soname the runtime opens.
inline constexpr char kLibcurl[] = "libcurl.so.4";

// The oldest libcurl the runtime takes: every request's address is parsed
// by the URL API (curl_url, 7.62.0), and a failed request is judged by
// CURLINFO_PRETRANSFER_TIME_T (7.61.0) where CURLOPT_PREREQFUNCTION (7.80.0)
// is missing.
inline constexpr unsigned kMinLibcurl = 0x073e00;
inline constexpr char kMinLibcurlText[] = "7.62.0";

struct Libcurl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_free) free;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_set) url_set;
  decltype(&curl_version_info) version_info;
  // Null before 7.80.0: see URLError.
  decltype(&curl_url_strerror) url_strerror;

  // libcurl's text for a URL error, or its number where libcurl has none.
  std::string URLError(CURLUcode code) const;
};

// A handle of the URL API, cleaned up with it.
class URLHandle {
 public:
  explicit URLHandle(const Libcurl& c) : c_(c), u_(c.url()) {}
  ~URLHandle() { c_.url_cleanup(u_); }
  URLHandle(const URLHandle&) = delete;
  URLHandle& operator=(const URLHandle&) = delete;
  CURLU* get() const { return u_; }

  CURLUcode Set(CURLUPart part, const char* value, unsigned int flags) const {
    return c_.url_set(u_, part, value, flags);
  }
  std::string Get(CURLUPart part) const {
    char* value = nullptr;
    if (c_.url_get(u_, part, &value, 0) != CURLUE_OK || value == nullptr) {
      return {};
    }
    std::string out(value);
    c_.free(value);
    return out;
  }

 private:
  const Libcurl& c_;
  CURLU* u_;
};

// Opens `library` and resolves every function; the library stays loaded.
// An error names the library and says what the dynamic loader said, or
// which version was found where kMinLibcurl is needed.
base::Result<Libcurl> OpenLibcurl(const char* library);

// kLibcurl, opened and globally initialised by the first call; every later
// call returns the same outcome.
base::Result<const Libcurl*> Curl();

}  // namespace sdk::core::runtime::internal
