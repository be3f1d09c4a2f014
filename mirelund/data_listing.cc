#include "mirelund/data_listing.h"

#include <nlohmann/json.hpp>

#include "common/cp437.h"
#include "common/text_builder.h"

namespace qv {
namespace {

constexpr int kFlagSets = 4;
constexpr int kFlagsPerSet = 8;

std::string name_in_utf8(const UserRecord& record) {
  std::string name;
  append_cp437_as_utf8(name, user_display_name(record));
  return name;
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
  std::string flags;
  for (int set = 0; set < kFlagSets; ++set) {
    const std::uint8_t bits = flag_set(record, set);
    for (int bit = 0; bit < kFlagsPerSet; ++bit) {
      if ((bits & (1u << bit)) == 0) continue;
      if (!flags.empty()) flags.push_back(' ');
      flags.push_back(static_cast<char>('A' + set));
      flags.push_back(static_cast<char>('1' + bit));
    }
  }
  return flags;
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

void append_json_line(std::string& out, const UserRecord& record, std::int64_t position) {
  // Keys in the order of kDataFieldNames, as the CSV's columns.
  const nlohmann::ordered_json row = {
      {kDataFieldNames[0], position},
      {kDataFieldNames[1], name_in_utf8(record)},
      {kDataFieldNames[2], get_field_unsigned(record, Field::security_level)},
      {kDataFieldNames[3], set_flags(record)},
      {kDataFieldNames[4], uploads(record)},
      {kDataFieldNames[5], downloads(record)},
      {kDataFieldNames[6], upload_kb(record)},
      {kDataFieldNames[7], download_kb(record)},
      {kDataFieldNames[8], msgs(record)},
      {kDataFieldNames[9], calls(record)},
      {kDataFieldNames[10], pair_text(uploads(record), downloads(record))},
      {kDataFieldNames[11], pair_text(msgs(record), calls(record))},
  };
  // Every string is UTF-8 made from code page 437, and so valid; the replacing handler only
  // makes sure that dump() never throws.
  out.append(row.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  out.push_back('\n');
}

}  // namespace qv
