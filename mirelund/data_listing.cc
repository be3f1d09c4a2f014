#include "mirelund/data_listing.h"

#include <nlohmann/json.hpp>

#include "common/cp437.h"
#include "common/text_builder.h"

namespace qv {
namespace {

std::string name_in_utf8(const UserRecord& record) {
  return utf8_of_cp437(user_display_name(record));
}

// "a:b", as the listing's ratio columns show the pair without their padding.
std::string pair_text(std::int16_t a, std::int16_t b) {
  std::string text;
  TextBuilder(text).number(a).byte(':').number(b);
  return text;
}

void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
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

void append_csv_row(std::string& out, const UserRecord& record, std::int64_t position) {
  TextBuilder row(out);
  row.number(position).byte(',');
  append_csv_field(out, name_in_utf8(record));
  row.byte(',').number(get_field_unsigned(record, Field::security_level)).byte(',');
  append_csv_field(out, set_flags(record));
  for (const std::int16_t count : {uploads(record), downloads(record), upload_kb(record),
                                   download_kb(record), msgs(record), calls(record)}) {
    row.byte(',').number(count);
  }
  row.byte(',')
      .text(pair_text(uploads(record), downloads(record)))
      .byte(',')
      .text(pair_text(msgs(record), calls(record)))
      .text("\r\n");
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
