#include "sdk/core/runtime/libcurl.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace sdk::core::runtime::internal {
namespace {

// dlerror() once something failed; the loader always sets it then.
std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

template <typename F>
bool Resolve(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

base::Result<Libcurl> OpenLibcurl(const char* library) {
  const std::string prefix = "load " + std::string(library) + ": ";
  // RTLD_LOCAL: libcurl's own OpenSSL and zlib stay private to it. The
  // executable exports none of its static copies (see cmake/qv.cmake), so
  // libcurl's libssl binds to its own libcrypto, never to ours.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return base::New(prefix + LoaderError());
  }
  auto fail = [&](std::string why) {
    dlclose(handle);
    return base::New(prefix + why);
  };
  Libcurl c{};
  // The version first: an older libcurl lacks functions resolved below.
  if (!Resolve(handle, "curl_version_info", c.version_info)) {
    return fail(LoaderError());
  }
  if (const curl_version_info_data* v = c.version_info(CURLVERSION_NOW); v->version_num < kMinLibcurl) {
    return fail("version " + std::string(v->version) + " found, " + kMinLibcurlText + " or later needed");
  }
  const bool ok = Resolve(handle, "curl_global_init", c.global_init) &&
                  Resolve(handle, "curl_easy_init", c.easy_init) &&
                  Resolve(handle, "curl_easy_cleanup", c.easy_cleanup) &&
                  Resolve(handle, "curl_easy_getinfo", c.easy_getinfo) &&
                  Resolve(handle, "curl_easy_perform", c.easy_perform) &&
                  Resolve(handle, "curl_easy_reset", c.easy_reset) &&
                  Resolve(handle, "curl_easy_setopt", c.easy_setopt) &&
                  Resolve(handle, "curl_easy_strerror", c.easy_strerror) &&
                  Resolve(handle, "curl_free", c.free) &&
                  Resolve(handle, "curl_slist_append", c.slist_append) &&
                  Resolve(handle, "curl_slist_free_all", c.slist_free_all) &&
                  Resolve(handle, "curl_url", c.url) &&
                  Resolve(handle, "curl_url_cleanup", c.url_cleanup) &&
                  Resolve(handle, "curl_url_get", c.url_get) &&
                  Resolve(handle, "curl_url_set", c.url_set);
  if (!ok) {
    return fail(LoaderError());
  }
  Resolve(handle, "curl_url_strerror", c.url_strerror);
  return c;
}

std::string Libcurl::URLError(CURLUcode code) const {
  if (url_strerror != nullptr) {
    return url_strerror(code);
  }
  return "URL error " + std::to_string(static_cast<int>(code));
}

base::Result<const Libcurl*> Curl() {
  // Never freed: transfer handles may still be cleaned up while the process exits.
  static std::once_flag once;
  static const base::Result<const Libcurl*>* loaded = nullptr;
  std::call_once(once, [] {
    auto opened = OpenLibcurl(kLibcurl);
    if (!opened.ok()) {
      loaded = new base::Result<const Libcurl*>(opened.error());
      return;
    }
    if (CURLcode code = opened->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      loaded = new base::Result<const Libcurl*>(
          base::New("initialise " + std::string(kLibcurl) + ": " + opened->easy_strerror(code)));
      return;
    }
    loaded = new base::Result<const Libcurl*>(new Libcurl(*opened));
  });
  return *loaded;
}

}  // namespace sdk::core::runtime::internal
