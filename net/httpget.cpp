// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/httpget.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace glidewisp {

namespace {

// These deleters free the easy handle and the header list on every path out of HttpGet, throws
// included.
struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// libcurl's global state, set up once for the life of the process.
void InitCurlOnce() {
  // curl_global_init runs only on the first call. Its result is kept, so after a failure every
  // later call throws the same error.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK)
    throw EHttpGetError(std::string("curl_global_init: ") + curl_easy_strerror(code));
}

// Shared with AppendBody through CURLOPT_WRITEDATA. tooLarge tells a hit limit apart from other
// write failures.
struct TBody {
  std::vector<std::uint8_t> bytes;
  std::size_t limit = 0;
  bool tooLarge = false;
};

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<TBody*>(user);
  const std::size_t length = size * count;
  // bytes.size() never exceeds limit, because only chunks that fit are appended, so the
  // subtraction cannot wrap. With a limit of 1048576 and 1048000 bytes held, a 1000-byte chunk is
  // refused.
  if (length > body->limit - body->bytes.size()) {
    body->tooLarge = true;
    return 0;  // makes the transfer fail with CURLE_WRITE_ERROR
  }
  body->bytes.insert(body->bytes.end(), data, data + length);
  return length;
}

// Builds "CALL: curl's text (CURLcode N)", with ": DETAIL" appended only when detail is non-empty.
[[noreturn]] void Fail(std::string_view call, CURLcode code, const char* detail = "") {
  std::string message(call);
  message += ": ";
  message += curl_easy_strerror(code);
  message += " (CURLcode " + std::to_string(static_cast<int>(code)) + ")";
  if (detail && *detail) {
    message += ": ";
    message += detail;
  }
  throw EHttpGetError(message);
}

template <typename T>
void SetOption(CURL* curl, CURLoption option, T value, const char* name) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK) Fail(std::string("curl_easy_setopt(") + name + ")", code);
}

}  // namespace

std::vector<std::uint8_t> HttpGet(const std::string& url, const THttpGetLimits& limits) {
  InitCurlOnce();
  CurlEasy curl(curl_easy_init());
  if (!curl) throw EHttpGetError("curl_easy_init failed");
  CURL* c = curl.get();

  // Headers: curl adds "Accept: */*" unless told otherwise (an empty value removes it); it sends
  // a User-Agent only when one is set, and none is.
  curl_slist* list = curl_slist_append(nullptr, "Accept:");
  if (!list) throw EHttpGetError("curl_slist_append failed");
  CurlSlist headers(list);
  // Appending to a non-empty list returns the same head. On failure, the list already held stays
  // owned by headers and is freed.
  list = curl_slist_append(headers.get(), "Connection: close");
  if (!list) throw EHttpGetError("curl_slist_append failed");

  TBody body;
  body.limit = limits.maxBodyBytes;
  // Must outlive curl_easy_perform. It starts empty, so Fail adds no detail when curl wrote
  // nothing.
  char error[CURL_ERROR_SIZE] = "";

// #option turns the option's name into text for the error message.
#define GLIDEWISP_SET(option, value) SetOption(c, option, value, #option)
  GLIDEWISP_SET(CURLOPT_ERRORBUFFER, error);
  GLIDEWISP_SET(CURLOPT_URL, url.c_str());
  // Only the http scheme is accepted, for the request and for any redirect.
  GLIDEWISP_SET(CURLOPT_PROTOCOLS_STR, "http");
  GLIDEWISP_SET(CURLOPT_REDIR_PROTOCOLS_STR, "http");
  GLIDEWISP_SET(CURLOPT_FOLLOWLOCATION, 0L);
  GLIDEWISP_SET(CURLOPT_PROXY, "");  // never a proxy from the environment
  GLIDEWISP_SET(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  GLIDEWISP_SET(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  GLIDEWISP_SET(CURLOPT_HTTPHEADER, headers.get());
  GLIDEWISP_SET(CURLOPT_FRESH_CONNECT, 1L);
  GLIDEWISP_SET(CURLOPT_FORBID_REUSE, 1L);
  GLIDEWISP_SET(CURLOPT_NOSIGNAL, 1L);  // time-outs must not rely on SIGALRM
  GLIDEWISP_SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
  GLIDEWISP_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
  GLIDEWISP_SET(CURLOPT_WRITEFUNCTION, &AppendBody);
  GLIDEWISP_SET(CURLOPT_WRITEDATA, &body);
#undef GLIDEWISP_SET

  const CURLcode code = curl_easy_perform(c);
  // Checked before the result code: a refused write surfaces as CURLE_WRITE_ERROR, and this
  // reports the size limit instead.
  if (body.tooLarge)
    throw EHttpGetError("curl_easy_perform: body larger than " +
                        std::to_string(limits.maxBodyBytes) + " bytes");
  if (code != CURLE_OK) Fail("curl_easy_perform", code, error);

  long status = 0;
  const CURLcode info = curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (info != CURLE_OK) Fail("curl_easy_getinfo(CURLINFO_RESPONSE_CODE)", info);
  // Because redirects are not followed, a 301 or 302 fails here like any other status that is not
  // 200.
  if (status != 200) throw EHttpGetError("HTTP status " + std::to_string(status) + " for " + url);
  return std::move(body.bytes);
}

}  // namespace glidewisp
