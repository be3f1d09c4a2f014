// Writes a synthetic users file for the benchmark: any number of 158-byte records, the same
// bytes for the same seed on every machine. The fields look like a real board's: most users
// on the ten-level ladder 10 to 100 of the benchmark's configurations, some off it (new users,
// staff, the sysop, yesterday's three lottery winners at level 150), call and message counts
// with a long tail, a quarter of the users without transfers, and unique names of 3 to 35
// characters.
//
// Usage: make_users <output file> <records> [seed]

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 158;
constexpr std::size_t kNameLimit = 35;
constexpr std::int64_t kLotteryLevel = 150;

// Portable and fast: the same stream on every standard library, unlike <random>'s
// distributions.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Log-uniform in [1, top]: many small values and a long tail, as counts on a board are.
  std::int64_t skewed(double top) {
    return static_cast<std::int64_t>(std::exp(unit() * std::log(top)));
  }

 private:
  std::uint64_t state_;
};

constexpr std::string_view kFirstNames[] = {
    "Ada",    "Bjorn", "Carmen",  "Dmitri",     "Eliza",      "Farid",      "Greta",
    "Hugo",   "Ines",  "Jonas",   "Kira",       "Lars",       "Mei",        "Nadia",
    "Oskar",  "Petra", "Quentin", "Rosa",       "Stefan",     "Tove",       "Ulrich",
    "Vera",   "Wim",   "Xenia",   "Yusuf",      "Zelda",      "Anders",     "Beatriz",
    "Cyril",  "Dagny", "Emil",    "Fatima",     "Gunnar",     "Hedda",      "Ivo",
    "Joanna", "Kenji", "Liv",     "Magnus",     "Nils",       "Olga",       "Pavel",
    "Ragna",  "Sven",  "Tamsin",  "Uma",        "Viggo",      "Wanda",      "Bo",
    "Al",     "Cy",    "Ed",      "Maximilian", "Konstantin", "Evangeline", "Bartholomew"};
constexpr std::string_view kSurnames[] = {"Lindqvist",    "Osei",        "Ruiz",
                                          "Halvorsen",    "Moreau",      "Nakamura",
                                          "Abernathy",    "Castellanos", "Kowalczyk",
                                          "Eberhardt",    "Valdez",      "Okafor",
                                          "Johansson",    "Brennan",     "Dubois",
                                          "Fischer",      "Gallagher",   "Haugen",
                                          "Ivanova",      "Jensen",      "Kaminski",
                                          "Larsen",       "Mbeki",       "Novak",
                                          "Oyelaran",     "Petersen",    "Quist",
                                          "Rasmussen",    "Sandoval",    "Takahashi",
                                          "Umarov",       "Virtanen",    "Wojcik",
                                          "Yilmaz",       "Zimmermann",  "Li",
                                          "Ng",           "Fox",         "Vandenberghe-Oyelaran",
                                          "Papadopoulos", "Szczepanski", "Featherstonehaugh"};
constexpr std::size_t kFirstCount = std::size(kFirstNames);
constexpr std::size_t kSurnameCount = std::size(kSurnames);

// Every position gets its own (first name, surname, number) triple, so names never repeat;
// after the first 2352 users the triple carries a number, as handles on big boards do.
std::string user_name(std::uint64_t position) {
  std::string name(kFirstNames[position % kFirstCount]);
  name.push_back(' ');
  name.append(kSurnames[(position / kFirstCount) % kSurnameCount]);
  if (const std::uint64_t round = position / (kFirstCount * kSurnameCount); round > 0) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, round + 1).ptr;
    name.push_back(' ');
    name.append(digits, end);
  }
  if (name.size() > kNameLimit) {
    // Keep the number, which makes the name unique: shorten the surname instead.
    const std::size_t cut = name.size() - kNameLimit;
    const std::size_t surname_start = name.find(' ') + 1;
    name.erase(surname_start + 1, cut);
  }
  return name;
}

void put16(unsigned char* record, std::size_t offset, std::int64_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  record[offset] = static_cast<unsigned char>(bits & 0xFF);
  record[offset + 1] = static_cast<unsigned char>(bits >> 8);
}

std::int64_t capped(std::int64_t value) {
  return value > 32767 ? 32767 : value;
}

std::int64_t security_level(SplitMix64& random) {
  const double u = random.unit();
  if (u < 0.05) return 5;     // new users, not yet validated
  if (u < 0.07) return 0;     // locked out
  if (u < 0.095) return 200;  // staff
  if (u < 0.096) return 255;  // sysop and co-sysops
  // On the ladder, crowded at the lower rungs.
  const double rung = random.unit() * random.unit() * 10.0;
  return 10 * (1 + static_cast<std::int64_t>(rung));
}

void fill_record(unsigned char* record, std::uint64_t position, std::uint64_t records,
                 SplitMix64& random) {
  // Opaque bytes (password CRC, dates, settings) are carried through untouched: make them
  // arbitrary so no pass can get away with assuming zeros.
  for (std::size_t i = 0; i < kRecordSize; i += 8) {
    const std::uint64_t bits = random.next();
    const std::size_t n = kRecordSize - i < 8 ? kRecordSize - i : 8;
    std::memcpy(record + i, &bits, n);
  }
  const std::string name = user_name(position);
  record[0] = static_cast<unsigned char>(name.size());
  std::memcpy(record + 1, name.data(), name.size());
  if (name.size() < kNameLimit && random.chance(0.5)) record[1 + name.size()] = 0;

  for (std::size_t set = 0; set < 4; ++set) {
    record[120 + set] = random.chance(0.7) ? 0 : static_cast<unsigned char>(random.next());
  }

  std::int64_t level = security_level(random);
  // Yesterday's winners still hold the lottery level until today's draw.
  if (records >= 10 &&
      (position == records / 7 || position == 3 * records / 7 || position == 5 * records / 7)) {
    level = kLotteryLevel;
  }
  put16(record, 132, level);

  const std::int64_t calls = random.chance(0.03) ? 0 : capped(random.skewed(4000.0));
  const std::int64_t msgs =
      random.chance(0.4) || calls == 0
          ? 0
          : capped(static_cast<std::int64_t>(calls * std::exp((random.unit() - 0.6) * 6.0)));
  std::int64_t uploads = 0;
  std::int64_t downloads = 0;
  if (!random.chance(0.25)) {
    downloads = random.chance(0.05) ? 0 : capped(random.skewed(3000.0));
    uploads = random.chance(0.2) ? 0
                                 : capped(static_cast<std::int64_t>(
                                       (downloads + 1) * std::exp((random.unit() - 0.7) * 7.0)));
    if (uploads == 0 && downloads == 0) downloads = 1;
  }
  const std::int64_t upload_kb = capped(uploads * (20 + random.skewed(900.0)));
  const std::int64_t download_kb = capped(downloads * (20 + random.skewed(900.0)));
  put16(record, 128, msgs);
  put16(record, 134, calls);
  put16(record, 136, uploads);
  put16(record, 138, downloads);
  put16(record, 140, upload_kb);
  put16(record, 142, download_kb);
}

bool parse_count(const char* text, std::uint64_t* value) {
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, *value);
  return result.ec == std::errc{} && result.ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t records = 0;
  std::uint64_t seed = 1;
  if ((argc != 3 && argc != 4) || !parse_count(argv[2], &records) ||
      (argc == 4 && !parse_count(argv[3], &seed))) {
    std::fputs("usage: make_users <output file> <records> [seed]\n", stderr);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  SplitMix64 random(seed);
  constexpr std::size_t kBlockRecords = 1024;
  std::vector<unsigned char> block(kBlockRecords * kRecordSize);
  for (std::uint64_t done = 0; done < records;) {
    const std::size_t n =
        static_cast<std::size_t>(records - done < kBlockRecords ? records - done : kBlockRecords);
    for (std::size_t i = 0; i < n; ++i) {
      fill_record(block.data() + i * kRecordSize, done + i, records, random);
    }
    if (std::fwrite(block.data(), kRecordSize, n, out) != n) {
      std::perror(argv[1]);
      std::fclose(out);
      return 1;
    }
    done += n;
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
