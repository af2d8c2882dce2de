// libcurl, opened on first use. The process links these few entry points instead of the library, so
// starting the app or the command-line program does not load libcurl and the thirty libraries behind it
// (TLS, SSH, LDAP, Kerberos), most with constructors of their own; the first request loads them.
// Call sites use the plain libcurl API; the library's global set-up comes with opening it. When
// libcurl cannot be loaded, every call fails the way
// libcurl reports failure (no handle, CURLE_FAILED_INIT), and callers already say so.
#define CURL_DISABLE_TYPECHECK  // these are the definitions, not calls through the checking macros
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <optional>

#include "common/library_symbols.h"

namespace {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
};

std::optional<CurlLibrary> load() {
  // Kept open for the process's life: handles made from it may live anywhere.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  kinlet::LibrarySymbols symbols(library);
  CurlLibrary l{};
  symbols.find("curl_global_init", l.global_init);
  symbols.find("curl_easy_init", l.easy_init);
  symbols.find("curl_easy_setopt", l.easy_setopt);
  symbols.find("curl_easy_perform", l.easy_perform);
  symbols.find("curl_easy_getinfo", l.easy_getinfo);
  symbols.find("curl_easy_cleanup", l.easy_cleanup);
  symbols.find("curl_easy_strerror", l.easy_strerror);
  symbols.find("curl_easy_escape", l.easy_escape);
  symbols.find("curl_free", l.free);
  symbols.find("curl_slist_append", l.slist_append);
  symbols.find("curl_slist_free_all", l.slist_free_all);
  symbols.find("curl_url", l.url);
  symbols.find("curl_url_cleanup", l.url_cleanup);
  symbols.find("curl_url_get", l.url_get);
  symbols.find("curl_url_set", l.url_set);
  // libcurl's global set-up is not thread-safe: done here, once, under the static's guard, before
  // any handle can be made.
  if (!symbols.complete() || l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
  return l;
}

const CurlLibrary* curl_library() {
  static const std::optional<CurlLibrary> library = load();
  return library ? &*library : nullptr;
}

}  // namespace

extern "C" {

// Opening the library already set it up.
CURLcode curl_global_init(long) {
  return curl_library() ? CURLE_OK : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const CurlLibrary* l = curl_library();
  return l ? l->easy_init() : nullptr;
}

// The option's number says the type of its argument, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const CurlLibrary* l = curl_library();
  if (l == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = l->easy_setopt(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = l->easy_setopt(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    result = l->easy_setopt(curl, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = l->easy_setopt(curl, option, va_arg(args, curl_off_t));
  } else {
    result = l->easy_setopt(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* curl) {
  const CurlLibrary* l = curl_library();
  return l ? l->easy_perform(curl) : CURLE_FAILED_INIT;
}

// Every piece of information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  const CurlLibrary* l = curl_library();
  if (l == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* answer = va_arg(args, void*);
  va_end(args);
  return l->easy_getinfo(curl, info, answer);
}

void curl_easy_cleanup(CURL* curl) {
  if (const CurlLibrary* l = curl_library()) l->easy_cleanup(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  const CurlLibrary* l = curl_library();
  return l ? l->easy_strerror(code) : "libcurl could not be loaded";
}

char* curl_easy_escape(CURL* curl, const char* text, int length) {
  const CurlLibrary* l = curl_library();
  return l ? l->easy_escape(curl, text, length) : nullptr;
}

void curl_free(void* memory) {
  if (const CurlLibrary* l = curl_library()) l->free(memory);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const CurlLibrary* l = curl_library();
  return l ? l->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const CurlLibrary* l = curl_library()) l->slist_free_all(list);
}

CURLU* curl_url() {
  const CurlLibrary* l = curl_library();
  return l ? l->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (const CurlLibrary* l = curl_library()) l->url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  const CurlLibrary* l = curl_library();
  return l ? l->url_get(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  const CurlLibrary* l = curl_library();
  return l ? l->url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
