#include "quorvint/bulletins.h"

namespace qv {

std::string bulletin_date_text(const std::tm&) {
  return {};
}

void write_bulletins(Screen& screen, TextFile& graphics_file, TextFile& ascii_file, const std::tm&,
                     const RunCounters&, const TopLists&, bool) {
  screen.put_line(" \xFE Generating Top Users bulletins");
  graphics_file.close();
  ascii_file.close();
}

}  // namespace qv
