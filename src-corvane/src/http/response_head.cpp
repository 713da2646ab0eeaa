#include "http/response_head.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

namespace corvane::http_server {
namespace {

namespace http = boost::beast::http;

bool is_framing(const std::string& name) {
  const boost::beast::string_view view(name.data(), name.size());
  return boost::beast::iequals(view, "content-length") || boost::beast::iequals(view, "connection") ||
         boost::beast::iequals(view, "transfer-encoding");
}

bool never_has_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

bool sends_body(const Response& response) { return !response.omit_body && !never_has_body(response.status); }

void append_response_head(std::string& out, const Response& response, unsigned version, bool keep_alive) {
  out += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(response.status);
  out += ' ';
  const auto reason = http::obsolete_reason(static_cast<http::status>(response.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    if (is_framing(name)) continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // HTTP/1.1 connections stay open unless told otherwise, HTTP/1.0 ones
  // close unless told otherwise.
  if (version >= 11 && !keep_alive) out += "Connection: close\r\n";
  if (version < 11 && keep_alive) out += "Connection: keep-alive\r\n";
  // 1xx and 204 answers must not carry a length; a 304 may carry only the
  // length of the answer it stands for, which is not known here. A HEAD
  // answer gives the length of the body it leaves out.
  if (!never_has_body(response.status)) {
    out += "Content-Length: ";
    out += std::to_string(response.body.size());
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace corvane::http_server
