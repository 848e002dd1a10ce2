#include "feed/domain_list_decoder.h"

#include <istream>
#include <nlohmann/json.hpp>

#include "feed/feed_errors.h"

namespace feed {
namespace {

using Json = nlohmann::json;

// Receives the reader's events and keeps the strings of a top-level array,
// refusing anything else the moment it shows, so no partial list survives and
// nesting never deepens.
class DomainListHandler {
 public:
  bool null() {
    if (inside_array_) domains_.append({});
    return true;
  }
  bool boolean(bool) { return refuse("a boolean"); }
  bool number_integer(Json::number_integer_t) { return refuse("a number"); }
  bool number_unsigned(Json::number_unsigned_t) { return refuse("a number"); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return refuse("a number"); }
  bool string(Json::string_t& text) {
    if (!inside_array_) return refuse("a string");
    domains_.append(text);
    return true;
  }
  bool binary(Json::binary_t&) { return refuse("binary data"); }
  bool start_object(std::size_t) { return refuse("an object"); }
  bool key(Json::string_t&) { return false; }  // unreachable: objects are refused
  bool end_object() { return false; }
  bool start_array(std::size_t) {
    if (inside_array_) return refuse("an array");
    inside_array_ = true;
    return true;
  }
  bool end_array() {
    inside_array_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& error) {
    error_ = jsonSyntaxError(error.what(), last_token);
    return false;
  }

  DomainList& domains() { return domains_; }
  const std::string& error() const { return error_; }

 private:
  bool refuse(std::string_view kind) {
    error_ = inside_array_ ? notAString(domains_.size(), kind) : notAnArray(kind);
    return false;
  }

  DomainList domains_;
  bool inside_array_ = false;
  std::string error_;
};

}  // namespace

std::expected<DomainList, std::string> decodeDomainList(std::streambuf& body) {
  std::istream input(&body);
  DomainListHandler handler;
  if (!Json::sax_parse(input, &handler)) return std::unexpected(handler.error());
  // The reader takes a NUL byte for the end of its input, so a NUL after the
  // value would pass unseen. Without one, it has read up to the real end.
  if (!input.eof()) return std::unexpected(nulAfterValue());
  return std::move(handler.domains());
}

}  // namespace feed
