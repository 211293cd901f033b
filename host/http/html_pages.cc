/*
 * Builds whole pages as strings: StatusPage and BadRequestPage supply the content, and Page wraps
 * it in the shared frame, whose title comes from the status and ReasonPhrase. The content goes in
 * as HTML, unescaped, so a caller with plain text must pass it through HtmlText first.
 */
#include "host/http/html_pages.h"

namespace orvel {
namespace {

std::string Page(int status, std::string_view body) {
  const std::string title = std::to_string(status) + " " + std::string(ReasonPhrase(status));
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head>\n<body>\n";
  page.append(body);
  page.append("\n<hr><address>orvel-server</address>\n</body></html>\n");
  return page;
}

}  // namespace

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string StatusPage(int status, std::string_view detail) {
  std::string body = "<h1>" + std::to_string(status) + " " + std::string(ReasonPhrase(status)) + "</h1>";
  // An empty |detail| leaves the heading alone, without an empty paragraph.
  if (!detail.empty()) {
    body.append("\n<p>");
    body.append(detail);
    body.append("</p>");
  }
  return Page(status, body);
}

std::string BadRequestPage(std::string_view html) { return Page(400, html); }

std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands of the entities written are not escaped again. The
  // single quote passes unchanged: the result suits element text and double-quoted attributes, not
  // single-quoted ones.
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

HeaderFields StatusPageFields() { return {{"Content-Type", std::string(kStatusPageType)}, {"Cache-Control", "no-store"}}; }

}  // namespace orvel
