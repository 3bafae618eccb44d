// A libcurl from before 7.80.0, as the runtime sees one: every function the
// runtime opens goes to the installed libcurl, but CURLOPT_PREREQFUNCTION
// and CURLOPT_PREREQDATA are unknown options, curl_url_strerror is missing,
// and the version is 7.79.1. Read at each call: QV_LIBCURL_SHIM_VERSION
// names another version, QV_LIBCURL_SHIM_REFUSE the number of one more
// option to refuse, QV_LIBCURL_SHIM_REFUSE_INFO that of an information
// curl_easy_getinfo does not give.
// Tests load it as libcurl.so.4 ahead of the real one (LD_LIBRARY_PATH), or
// by its path.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sdk/core/runtime/libcurl.h"

namespace {

// url_strerror stays null: the shim has none to forward to.
sdk::core::runtime::internal::Libcurl real{};

template <typename F>
void Resolve(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  if (out == nullptr) {
    std::fprintf(stderr, "libcurl shim: %s\n", dlerror());
    std::abort();
  }
}

// Everything is resolved while the shim is loaded, before any thread calls it.
__attribute__((constructor)) void Load() {
  void* lib = dlopen(QV_REAL_LIBCURL, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "libcurl shim: %s\n", dlerror());
    std::abort();
  }
  Resolve(lib, "curl_global_init", real.global_init);
  Resolve(lib, "curl_easy_init", real.easy_init);
  Resolve(lib, "curl_easy_cleanup", real.easy_cleanup);
  Resolve(lib, "curl_easy_perform", real.easy_perform);
  Resolve(lib, "curl_easy_reset", real.easy_reset);
  Resolve(lib, "curl_easy_setopt", real.easy_setopt);
  Resolve(lib, "curl_easy_getinfo", real.easy_getinfo);
  Resolve(lib, "curl_easy_strerror", real.easy_strerror);
  Resolve(lib, "curl_free", real.free);
  Resolve(lib, "curl_slist_append", real.slist_append);
  Resolve(lib, "curl_slist_free_all", real.slist_free_all);
  Resolve(lib, "curl_url", real.url);
  Resolve(lib, "curl_url_cleanup", real.url_cleanup);
  Resolve(lib, "curl_url_get", real.url_get);
  Resolve(lib, "curl_url_set", real.url_set);
  Resolve(lib, "curl_version_info", real.version_info);
}

}  // namespace

// The definitions take the C linkage of their declarations in <curl/curl.h>.
CURLcode curl_global_init(long flags) { return real.global_init(flags); }
CURL* curl_easy_init() { return real.easy_init(); }
void curl_easy_cleanup(CURL* h) { real.easy_cleanup(h); }
CURLcode curl_easy_perform(CURL* h) { return real.easy_perform(h); }
void curl_easy_reset(CURL* h) { real.easy_reset(h); }
const char* curl_easy_strerror(CURLcode code) { return real.easy_strerror(code); }
void curl_free(void* p) { real.free(p); }
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* s) { return real.slist_append(list, s); }
void curl_slist_free_all(struct curl_slist* list) { real.slist_free_all(list); }
CURLU* curl_url() { return real.url(); }
void curl_url_cleanup(CURLU* u) { real.url_cleanup(u); }
CURLUcode curl_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
  return real.url_get(u, what, part, flags);
}
CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  return real.url_set(u, what, part, flags);
}

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  const char* refuse = std::getenv("QV_LIBCURL_SHIM_REFUSE");
  if (option == CURLOPT_PREREQFUNCTION || option == CURLOPT_PREREQDATA ||
      (refuse != nullptr && std::atol(refuse) == option)) {
    return CURLE_UNKNOWN_OPTION;
  }
  // The option's number says the type of its one argument.
  std::va_list ap;
  va_start(ap, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real.easy_setopt(h, option, va_arg(ap, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    code = real.easy_setopt(h, option, va_arg(ap, curl_off_t));
  } else {
    code = real.easy_setopt(h, option, va_arg(ap, void*));
  }
  va_end(ap);
  return code;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  if (const char* refuse = std::getenv("QV_LIBCURL_SHIM_REFUSE_INFO"); refuse != nullptr && std::atol(refuse) == info) {
    return CURLE_UNKNOWN_OPTION;
  }
  std::va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return real.easy_getinfo(h, info, out);
}

curl_version_info_data* curl_version_info(CURLversion age) {
  static curl_version_info_data data;
  static char version[32];
  const char* v = std::getenv("QV_LIBCURL_SHIM_VERSION");
  if (v == nullptr) {
    v = "7.79.1";
  }
  unsigned major = 0, minor = 0, patch = 0;
  std::sscanf(v, "%u.%u.%u", &major, &minor, &patch);
  std::snprintf(version, sizeof version, "%s", v);
  data = *real.version_info(age);
  data.version = version;
  data.version_num = (major << 16) | (minor << 8) | patch;
  return &data;
}
