/*
 * Answers WebKit's requests for the page scheme and the asset scheme. A page request is answered
 * at once on the calling thread from the bytes serve_page returns. An asset request has its
 * address turned into a path, goes to the blocking pool to be opened, and comes back to the main
 * thread to be finished with a stream or an error. Both handlers read the same ShellConfig through
 * the pointer given to register_schemes.
 */
#include "schemes.h"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <memory>

#include "asset_file.h"
#include "main_thread.h"

#include "klavora/base/task_pool.h"
#include "klavora/base/log.h"

namespace klavora::shell {
namespace {

constexpr const char* kTarget = "klavora_shell::schemes";

// The body moves to a heap string that the GBytes owns and deletes with its last reference. The
// stream holds such a reference, so WebKit can go on reading after this function has dropped its
// own.
void finish_bytes(WebKitURISchemeRequest* request, std::string body, const std::string& content_type,
                  const std::string& content_security_policy = {}) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Page and asset addresses have different origins, so a page's cross-origin fetch of an answer
  // is readable only with this header.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  if (!content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_error(WebKitURISchemeRequest* request, const char* message) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* config = static_cast<const ShellConfig*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!config->serve_page) {
    finish_error(request, "no pages to serve");
    return;
  }
  ServedAsset served = config->serve_page(path ? path : "/");
  finish_bytes(request, std::move(served.body), served.content_type, config->content_security_policy);
}

// Answers with the file's own descriptor as the body's stream: WebKit reads it without the main thread
// waiting on the disk.
void finish_file(WebKitURISchemeRequest* request, AssetFile file) {
  // Size and type are taken before release gives up the descriptor. TRUE makes the stream close
  // it, so from then on the stream is its one owner.
  const auto size = static_cast<gint64>(file.size());
  const std::string content_type = file.content_type();
  GInputStream* stream = g_unix_input_stream_new(file.release(), TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The file is resolved, checked and opened on the blocking pool; the answer goes back on the main
// thread. Nothing here reads the file: a FIFO or a slow disk never holds up the windows.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* config = static_cast<const ShellConfig*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = asset_path_from_uri(uri ? uri : "");
  // An empty path means the address was malformed; with no asset_allowed set, every asset is
  // refused.
  if (path.empty() || !config->asset_allowed) {
    log::warn(kTarget, "asset request refused", {{"path", path}});
    finish_error(request, "asset outside the allowed scope");
    return;
  }
  // WebKit's request has to outlive this handler, so a reference is held until the posted closure
  // has answered. Both of its branches reach the one unref at the end.
  g_object_ref(request);
  // Copied here, so the pool's job does not touch the config from another thread.
  AssetAllowed allowed = config->asset_allowed;
  blocking_pool().submit([request, path = std::move(path), allowed = std::move(allowed)] {
    // Held by shared_ptr so that the closure stays copyable while the opened file itself is only
    // moved.
    auto file = std::make_shared<Result<AssetFile>>(open_asset_file(path, allowed));
    post_to_main([request, path, file] {
      if (*file) {
        finish_file(request, std::move(**file));
      } else {
        log::warn(kTarget, "asset request refused", {{"path", path}, {"reason", file->error()}});
        finish_error(request, file->error() == "outside the allowed scope" ? "asset outside the allowed scope"
                                                                           : "asset unreadable");
      }
      g_object_unref(request);
    });
  });
}

// Gives -1 for anything but a hex digit, which percent_decode takes as a malformed escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// "%2F" becomes 2 * 16 + 15 = 47, a slash; a plus sign stays a plus. On false, out holds what was
// decoded before the bad escape, so callers must not use it.
bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must be there: in "a%2" the escape starts at 1, and 1 + 2 reaches the size 3, so
    // it is refused.
    if (i + 2 >= in.size()) return false;
    int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

std::string asset_path_from_uri(const std::string& uri) {
  static const std::string prefix = std::string(kAssetScheme) + "://localhost/";
  if (uri.rfind(prefix, 0) != 0) return {};
  std::string rest = uri.substr(prefix.size());
  // The query and fragment are cut before decoding, so an escaped question mark stays part of the
  // name: "%2Fa%3Fb.png?v=1" gives "/a?b.png".
  if (auto q = rest.find_first_of("?#"); q != std::string::npos) rest.resize(q);
  std::string path;
  if (!percent_decode(rest, path)) return {};
  // The slash after localhost belongs to the prefix, so the path must bring its own:
  // ".../home/a.png" decodes to "home/a.png" and is refused. A NUL would end the path early for C
  // calls. Only the form is checked here; asset_allowed is applied when the file is opened.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return {};
  return path;
}

// WebKit keeps the bare config pointer and no destroy function is given, so the config must
// outlive every request made through this context. The handlers read it as const again.
void register_schemes(WebKitWebContext* context, const ShellConfig* config) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, const_cast<ShellConfig*>(config),
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, const_cast<ShellConfig*>(config),
                                         nullptr);
}

}  // namespace klavora::shell
