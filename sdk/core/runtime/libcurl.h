#pragma once

// libcurl, opened on the first request rather than at start: the library and
// the ~30 it needs cost every plugin start their loading, and most starts
// (schema, validate, plan without refresh) send nothing. <curl/curl.h> gives
// the types and constants; the functions come from these pointers.

#include <curl/curl.h>

#include "base/result.h"

namespace sdk::core::runtime::internal {

// The soname the runtime opens.
inline constexpr char kLibcurl[] = "libcurl.so.4";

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
  decltype(&curl_url_strerror) url_strerror;
};

// Opens `library` and resolves every function; the library stays loaded.
// An error names the library and says what the dynamic loader said.
base::Result<Libcurl> OpenLibcurl(const char* library);

// kLibcurl, opened and globally initialised by the first call; every later
// call returns the same outcome.
base::Result<const Libcurl*> Curl();

}  // namespace sdk::core::runtime::internal
