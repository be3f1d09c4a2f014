#include "mirelund/data_listing.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/cp437.h"
#include "common/text_builder.h"

namespace qv {
namespace {

std::string name_in_utf8(const UserRecord& record) {
  return utf8_of_cp437(user_display_name(record));
}

// "a:b", as the listing's ratio columns show the pair without their padding.
void append_pair(TextBuilder& out, std::int16_t a, std::int16_t b) {
  out.number(a).byte(':').number(b);
}

std::string pair_text(std::int16_t a, std::int16_t b) {
  std::string text;
  TextBuilder builder(text);
  append_pair(builder, a, b);
  return text;
}

bool needs_quotes(std::string_view field) {
  return std::any_of(field.begin(), field.end(),
                     [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

void append_quoted(std::string& out, std::string_view field) {
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// The name as UTF-8, written straight into the row. The bytes that call for quotes are ASCII,
// which code page 437 and UTF-8 share and which no multi-byte UTF-8 sequence holds, so the
// name is looked at as the record holds it.
void append_csv_name(std::string& out, const UserRecord& record) {
  const std::string_view name = user_display_name(record);
  if (needs_quotes(name)) {
    append_quoted(out, utf8_of_cp437(name));
  } else {
    append_cp437_as_utf8(out, name);
  }
}

}  // namespace

std::string set_flags(const UserRecord& record) {
  return flag_names(flag_sets(record));
}

void append_csv_header(std::string& out) {
  for (std::size_t i = 0; i < kDataFieldNames.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(kDataFieldNames[i]);
  }
  out.append("\r\n");
}

// Written into `out` field by field, without a string of its own for any of them: the row is
// made for every record. The flag names never call for quotes.
void append_csv_row(std::string& out, const UserRecord& record, std::int64_t position) {
  TextBuilder row(out);
  row.number(position).byte(',');
  append_csv_name(out, record);
  row.byte(',').number(get_field_unsigned(record, Field::security_level)).byte(',');
  append_flag_names(out, flag_sets(record));
  for (const std::int16_t count : {uploads(record), downloads(record), upload_kb(record),
                                   download_kb(record), msgs(record), calls(record)}) {
    row.byte(',').number(count);
  }
  append_pair(row.byte(','), uploads(record), downloads(record));
  append_pair(row.byte(','), msgs(record), calls(record));
  row.text("\r\n");
}

// The object with every key of kDataFieldNames, in their order; append() fills in the values.
struct JsonLineWriter::Row {
  Row() {
    for (const std::string_view name : kDataFieldNames)
      object[std::string(name)] = nullptr;
  }
  nlohmann::ordered_json object;
};

JsonLineWriter::JsonLineWriter() : row_(std::make_unique<Row>()) {}
JsonLineWriter::~JsonLineWriter() = default;

void JsonLineWriter::append(std::string& out, const UserRecord& record, std::int64_t position) {
  // The values in the order of the keys, which is that of kDataFieldNames.
  auto value = row_->object.begin();
  *value++ = position;
  *value++ = name_in_utf8(record);
  *value++ = get_field_unsigned(record, Field::security_level);
  *value++ = set_flags(record);
  *value++ = uploads(record);
  *value++ = downloads(record);
  *value++ = upload_kb(record);
  *value++ = download_kb(record);
  *value++ = msgs(record);
  *value++ = calls(record);
  *value++ = pair_text(uploads(record), downloads(record));
  *value++ = pair_text(msgs(record), calls(record));
  // Every string is UTF-8 made from code page 437, and so valid; the replacing handler only
  // makes sure that dump() never throws.
  out.append(row_->object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  out.push_back('\n');
}

}  // namespace qv
