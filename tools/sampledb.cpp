/*
 * Builds a made-up ticket-sales database for one year from a seed and writes it table by table
 * through a SampleSink. One generator, seeded from the options, draws clients, guides, operators
 * and the hand-made awkward trades in that order, so an added draw shifts whatever is drawn after
 * it. The bulk of the trades is never stored: TradeStream makes them again on each walk, and
 * MakeLines redraws a trade's lines from its serial. That lets CreateSampleDatabase walk the
 * stream twice, first for headers and then for lines, with ids that agree. Nothing is published
 * until the sink's Commit at the end.
 */
#include "tools/sampledb.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/db/store.h"
#include "app/db/store_kinds.h"
#include "platform/base/utf8.h"
#include "tools/sample_sink.h"

namespace sampledb {
namespace {

// ---- random numbers: the same sequence on every library and machine ----

uint64_t SplitMix(uint64_t& x) {
  // The state moves on through the reference, so repeated calls on one variable give a sequence;
  // the remaining lines only mix a copy of it.
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Drawing is done with integer arithmetic here because the algorithms of the standard
// distributions are left to each library.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    // xoshiro must not start with all four words zero. SplitMix maps different states to different
    // results, so at most one of these four can be zero.
    for (auto& w : s_) w = SplitMix(seed);
  }
  uint64_t Next() {  // xoshiro256**
    uint64_t r = Rotl(s_[1] * 5, 7) * 9;
    uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return r;
  }
  // 0 <= result < n.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
  // Both ends are included: Between(1, 6) adds 0 to 5 to 1. It needs lo <= hi.
  int Between(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo + 1))); }
  // Takes one draw whatever p is, so changing a percentage does not move the draws that follow
  // directly.
  bool Percent(uint32_t p) { return Below(100) < p; }
  // An index by integer weights.
  template <class W>
  size_t Pick(const W& weights) {
    // The weights must not be negative and at least one must be positive.
    uint32_t total = 0;
    for (auto w : weights) total += static_cast<uint32_t>(w);
    uint32_t r = Below(total);
    // Needs no bound, because r starts below the total. With weights 40, 30, 20, 10 and r = 75: 75
    // - 40 = 35, 35 - 30 = 5, and 5 < 20 gives index 2.
    for (size_t i = 0;; ++i) {
      if (r < static_cast<uint32_t>(weights[i])) return i;
      r -= static_cast<uint32_t>(weights[i]);
    }
  }

 private:
  // k must lie between 1 and 63; a shift by 64 bits is undefined.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// ---- pinyin initials of every Chinese character the tables below use ----

constexpr std::string_view kInitials =
    "杭H州Z宁N波B温W绍S兴X金J华H上S海H南N京J苏S无W锡X合H肥F北B广G深S圳Z成C都D武W汉H长C沙S"
    "西X安A福F厦X门M昌C济J青Q岛D天T津J重C庆Q郑Z春C秋Q中Z国G旅L康K辉H众Z信X途T牛N携X程C"
    "凯K撒S年N假J日R阳Y光G桥Q外W东D方F夏X环H球Q友Y谊Y新X世S纪J湖H山S水S风F马M远Y洋Y江J"
    "文W化H和H平P星X辰C际J百B分F奥A布B莱L恩E游Y乐L悦Y行X美M丽L乡X村C嘉J禾H鸿H运Y锦J绣X"
    "省S舟Z散S客K";

// Built once, on first use. A new character in a name that goes through PinyinInitials must be
// added to kInitials too, or that call throws.
const std::map<char32_t, char>& InitialTable() {
  static const std::map<char32_t, char> table = [] {
    std::map<char32_t, char> t;
    for (size_t i = 0; i < kInitials.size();) {
      char32_t cp = base::NextCodePoint(kInitials, i);
      // NextCodePoint has moved i past the character, so i now stands on its one-byte letter; the
      // increment steps to the next pair.
      t[cp] = kInitials[i++];
    }
    return t;
  }();
  return table;
}

// ---- the installation's reference data ----

struct City {
  const char* name;
  const char* province;  // "" for the municipalities
  const char* code;      // Sys_Area.AreaCode, also in guide licence numbers
};
// Client::city and Trade::area hold positions in this list, the latter in an int8_t, so it can't
// grow past 128 entries. A new order changes which city a given seed yields.
constexpr std::array<City, 25> kCities = {{
    {"杭州", "浙江省", "3301"}, {"宁波", "浙江省", "3302"}, {"温州", "浙江省", "3303"}, {"绍兴", "浙江省", "3306"},
    {"金华", "浙江省", "3307"}, {"上海", "", "3100"},       {"南京", "江苏省", "3201"}, {"无锡", "江苏省", "3202"},
    {"苏州", "江苏省", "3205"}, {"合肥", "安徽省", "3401"}, {"北京", "", "1100"},       {"天津", "", "1200"},
    {"广州", "广东省", "4401"}, {"深圳", "广东省", "4403"}, {"成都", "四川省", "5101"}, {"武汉", "湖北省", "4201"},
    {"长沙", "湖南省", "4301"}, {"西安", "陕西省", "6101"}, {"福州", "福建省", "3501"}, {"厦门", "福建省", "3502"},
    {"南昌", "江西省", "3601"}, {"济南", "山东省", "3701"}, {"青岛", "山东省", "3702"}, {"重庆", "", "5000"},
    {"郑州", "河南省", "4101"},
}};

// 25 cities times 34 brands give 850 pairs, of which MakeClients uses 320.
constexpr std::array<const char*, 34> kBrands = {
    "春秋", "中青", "国旅", "康辉", "中旅", "众信", "途牛", "携程", "凯撒", "青年", "假日", "阳光",
    "金桥", "海外", "东方", "华夏", "环球", "友谊", "新世纪", "西湖", "山水", "风光", "天马", "远洋",
    "长江", "文化", "和平", "星辰", "美丽乡村", "嘉禾", "鸿运", "锦绣", "乐途", "悦行"};

struct Suffix {
  const char* text;
  const char* clientType;  // travel agencies '02', tourism companies '03'
  int weight;
};
// The weights add up to 15, and type '02' has 12 of them, so about four agencies in five are
// travel agencies.
constexpr std::array<Suffix, 6> kSuffixes = {{
    {"国际旅行社有限公司", "02", 4},
    {"旅行社有限公司", "02", 4},
    {"旅行社", "02", 2},
    {"国际旅行社", "02", 2},
    {"旅游有限公司", "03", 2},
    {"旅游服务有限公司", "03", 1},
}};

// 48 surnames and 40 given names make 1920 combinations, so two people can share a name; rows are
// told apart by their codes.
constexpr std::array<const char*, 48> kSurnames = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭",
    "何", "林", "罗", "高", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹", "彭", "曾",
    "肖", "田", "董", "潘", "袁", "蔡", "蒋", "余", "于", "杜", "叶", "程", "魏", "苏", "吕", "沈"};
constexpr std::array<const char*, 40> kGivenNames = {
    "伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟",
    "涛", "明", "超", "秀英", "霞", "平", "刚", "桂英", "华", "建华", "玉兰", "文", "婷", "斌",
    "宇", "浩", "凯", "晨", "欣怡", "佳", "琳", "雪", "颖", "鹏", "晓燕", "志强"};

struct Code {
  const char* code;
  const char* name;
};
// The order matters: a pay type is kept as its code less one, so "05" is index 4 and must be the
// fifth entry.
constexpr std::array<Code, 6> kPayTypes = {
    {{"01", "现金"}, {"02", "银联卡"}, {"03", "支付宝"}, {"04", "微信"}, {"05", "挂账"}, {"06", "转账"}}};
constexpr std::array<Code, 6> kGroups = {
    {{"01", "门票"}, {"02", "索道"}, {"03", "游船"}, {"04", "套票"}, {"05", "观光车"}, {"06", "演出"}}};
// Ticket kinds live in the shared dictionary table with the other
// dictionaries; their detail codes are unique across all of them.
struct Dict {
  const char* code;
  const char* dict;
  const char* name;
};
// The position, counted from 1, is written as the last column. Ticket lines carry the bare kind
// code, such as '01'; client and line types are stored without the KH or JY prefix.
constexpr std::array<Dict, 13> kDict = {{
    {"01", "TicketModelKind", "全票"},
    {"02", "TicketModelKind", "半票"},
    {"03", "TicketModelKind", "优惠票"},
    {"04", "TicketModelKind", "免票"},
    {"05", "TicketModelKind", "团队票"},
    {"KH01", "ClientType", "散客"},
    {"KH02", "ClientType", "旅行社"},
    {"KH03", "ClientType", "旅游公司"},
    {"JY01", "TradeType", "售票"},
    {"JY02", "TradeType", "补票"},
    {"JY04", "TradeType", "退票"},
    {"JY07", "TradeType", "废票"},
    {"XS01", "SaleModel", "现金票"},
}};

struct Model {
  const char* code;
  const char* name;
  const char* group;
  // The prices are whole or half units, which a double holds exactly, so line amounts and trade
  // sums carry no rounding error.
  double price;
  const char* kind;
  int weight;
};
// The first two digits of a code repeat its group. The weights add up to 101, so the adult ticket
// makes up about 30 in 101 of the drawn lines.
constexpr std::array<Model, 17> kModels = {{
    {"0101", "成人票", "01", 160, "01", 30},     {"0102", "学生票", "01", 80, "02", 8},
    {"0103", "老年票", "01", 80, "03", 8},       {"0104", "儿童票", "01", 80, "02", 8},
    {"0105", "团队成人票", "01", 128, "05", 12}, {"0106", "免票", "01", 0, "04", 3},
    {"0201", "索道上行票", "02", 65, "01", 5},   {"0202", "索道往返票", "02", 120, "01", 6},
    {"0203", "索道儿童票", "02", 32.5, "02", 2}, {"0301", "游船成人票", "03", 55, "01", 5},
    {"0302", "游船儿童票", "03", 27.5, "02", 2}, {"0401", "门票+索道套票", "04", 245, "01", 4},
    {"0402", "门票+游船套票", "04", 195.5, "01", 3}, {"0501", "观光车票", "05", 20, "01", 2},
    {"0502", "观光车半价票", "05", 10, "02", 1}, {"0601", "实景演出票", "06", 280, "01", 1},
    {"0602", "实景演出贵宾票", "06", 480, "01", 1},
}};

// Sales by month; October (the National Day holiday) is the busiest.
constexpr std::array<int, 12> kMonthWeights = {5, 7, 5, 8, 10, 7, 11, 12, 7, 16, 6, 4};
// February has 28 days; the day counts of 365 in TradeStream rest on this.
constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Kept in step by hand with the largest entry of kMonthWeights, the 16 in tenth place.
constexpr int kBusiestMonth = 10;
// Another year also needs its February in kMonthDays, the 365-day loops and the weekday offset in
// DayWeight looked at.
constexpr int kYear = 2026;

constexpr int64_t kMsPerDay = 86'400'000;

// Month and day count from 1, the result from 0: 1 January is 0 and 1 October is 273.
int DayOfYear(int month, int day) {
  int d = day - 1;
  for (int m = 1; m < month; ++m) d += kMonthDays[static_cast<size_t>(m - 1)];
  return d;
}

// Milliseconds since the start of kYear, the unit of Trade::ms. At(3, 8, 9, 15, 0) is 66 days and
// 33,300 seconds, or 5,735,700,000.
int64_t At(int month, int day, int h, int mi, int s, int ms = 0) {
  return DayOfYear(month, day) * kMsPerDay + ((h * 60 + mi) * 60 + s) * 1000ll + ms;
}

// SQL Server's canonical text: yyyy-mm-dd hh:mi:ss, and .fff when not whole.
std::string FormatTime(int64_t ms) {
  // Undoes At: 5,735,700,000 gives day 66 and 33,300,000 ms. Taking off 31 and then 28 leaves 7 in
  // month 3, so the text is 2026-03-08 09:15:00.
  int64_t day = ms / kMsPerDay, rest = ms % kMsPerDay;
  int year = kYear, month = 1;
  while (month <= 12 && day >= kMonthDays[static_cast<size_t>(month - 1)]) day -= kMonthDays[static_cast<size_t>(month++ - 1)];
  // Day 365 uses up all twelve months and leaves month 13 with day 0, which becomes 1 January of
  // the next year.
  if (month > 12) {  // the first day of the next year
    year += 1;
    month = 1;
  }
  int msec = static_cast<int>(rest % 1000);
  int sec = static_cast<int>(rest / 1000);
  char buf[96];
  // The fields have fixed widths and the short form is a prefix of the long one, so sorting the
  // texts also sorts the times.
  if (msec)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, static_cast<int>(day) + 1,
                  sec / 3600, sec / 60 % 60, sec % 60, msec);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, static_cast<int>(day) + 1, sec / 3600,
                  sec / 60 % 60, sec % 60);
  return buf;
}

std::string Day(int month, int day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", kYear, month, day);
  return buf;
}

// ---- what gets written ----

struct Client {
  // allowPay lists two-digit codes with single commas and no spaces; CreateSampleDatabase reads it
  // in fixed steps of three characters.
  std::string code, fullName, shortName, py, allowPay, type;
  bool nullNames = false;  // no short name, pinyin code or pay types on file
  int useFlag = 1;
  // Index into kCities. Only the drawn agencies set it; the walk-in client and the awkward ones
  // stay at 0, the first city.
  int city = 0;
};

struct Guide {
  std::string code, name, cert;  // cert "" is NULL
  std::string phone;
};

// Trade headers keep indexes; -1 is NULL. Detail lines are drawn when the
// trade is written, from a generator seeded by the trade's own number, so
// that sorting trades by time needs no line storage.
enum class Special : int8_t {
  None,
  NoDetail,            // header without lines
  RefundAndVoid,       // a sold line beside a refunded ('04') and a voided ('07') one
  UnknownModelAndKind  // a line whose model and kind have no reference rows
};

struct Trade {
  int64_t ms = 0;
  // Ordinary trades put the day, from 1, in the upper 32 bits, while the awkward ones count up
  // from 0, so the two ranges never meet.
  uint64_t serial = 0;  // unique per trade; seeds its lines
  int32_t client = 0;   // index into clients; -2 the missing code
  int16_t guide = -1;   // -1 none, -2 the missing guide
  int8_t area = -1, pay = -1, op = -1;
  int8_t sale = 0;         // index into kSaleModels; -1 NULL
  int8_t clientType = 0;   // 0 the client's own, -1 NULL
  // For a trade with its own Special, MakeLines settles the number of lines written and this is
  // only a starting point.
  int8_t lines = 1;
  Special special = Special::None;
};

constexpr std::array<const char*, 6> kSaleModels = {"01", "02", "03", "04", "05", "09"};  // "09" is no known mode
// The weight 0 keeps "09" out of the random draws; only an awkward trade sets that index.
constexpr std::array<int, 6> kSaleWeights = {60, 25, 10, 3, 2, 0};

std::string PersonName(Rng& r) {
  return std::string(kSurnames[r.Below(kSurnames.size())]) + kGivenNames[r.Below(kGivenNames.size())];
}

// Eleven digits: a 1, a digit from 3 to 9, then nine digits padded with zeros.
std::string Phone(Rng& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "1%d%09u", 3 + static_cast<int>(r.Below(7)), r.Below(1'000'000'000));
  return buf;
}

// The order of the result is relied on: the walk-in client at index 0, the 320 agencies from 1,
// the awkward clients after them. CreateSampleDatabase repeats these numbers and draws its random
// trades from the first two groups only.
std::vector<Client> MakeClients(Rng& r) {
  std::vector<Client> clients;
  auto add = [&](Client c) {
    clients.push_back(std::move(c));
    return clients.size() - 1;
  };
  // Walk-in customers are one client of type '01'.
  add({std::string(kWalkInClientCode), "散客", "散客", "SK", "01", "01"});

  // Agencies: city + brand + suffix, each city/brand pair at most once.
  std::vector<std::pair<int, int>> pairs;
  for (size_t c = 0; c < kCities.size(); ++c)
    for (size_t b = 0; b < kBrands.size(); ++b) pairs.emplace_back(static_cast<int>(c), static_cast<int>(b));
  // A Fisher-Yates shuffle by hand, as std::shuffle may differ between libraries. Since the loop
  // below takes the first 320 pairs, no city and brand come together twice.
  for (size_t i = pairs.size() - 1; i > 0; --i) std::swap(pairs[i], pairs[r.Below(static_cast<uint32_t>(i + 1))]);
  std::array<int, kSuffixes.size()> suffixWeights{};
  for (size_t i = 0; i < kSuffixes.size(); ++i) suffixWeights[i] = kSuffixes[i].weight;
  constexpr int kAgencies = 320;
  for (int i = 0; i < kAgencies; ++i) {
    auto [c, b] = pairs[static_cast<size_t>(i)];
    const Suffix& s = kSuffixes[r.Pick(suffixWeights)];
    Client cl;
    char code[16];
    // LX0001 to LX0320, which stays clear of the LX0901 to LX0904 used further down.
    std::snprintf(code, sizeof code, "LX%04d", i + 1);
    cl.code = code;
    std::string shortName = std::string(kCities[static_cast<size_t>(c)].name) + kBrands[static_cast<size_t>(b)];
    cl.fullName = shortName + s.text;
    cl.shortName = shortName;
    // The initials cover the short name, with GJ added when the suffix starts with 国际: 杭州春秋国际旅行社
    // gets HZCQGJ.
    cl.py = PinyinInitials(shortName) + (std::string_view(s.text).starts_with("国际") ? "GJ" : "");
    // Cash and cards everywhere; credit (挂账) for most agencies.
    cl.allowPay = r.Percent(70) ? "01,02,03,04,05" : r.Percent(50) ? "01,02,03,04" : "01,05,06";
    cl.type = s.clientType;
    // randomTrade does not look at this flag, so an agency switched off here still has sales in
    // the year.
    cl.useFlag = r.Percent(2) ? 0 : 1;
    cl.city = c;
    add(std::move(cl));
  }

  // The awkward ones.
  Client quoted{std::string(kQuotedClientCode), "奥布莱恩(O'Brien)国际旅行社", "奥布莱恩", "", "01,02,05", "02"};
  quoted.py = PinyinInitials("奥布莱恩") + "GJ";
  add(quoted);
  Client percent{"LX0901", std::string(kPercentClientName), "百分百", "", "01,02,03,04", "03"};
  percent.py = PinyinInitials("百分百");
  add(percent);
  Client under{"LX0902", std::string(kUnderscoreClientName), "华东假日", "", "01,02,03,04,05", "02"};
  under.py = PinyinInitials("华东假日");
  add(under);
  // Reads like "东_假" with _ as a wildcard, though it has no _.
  Client wild{"LX0903", "广东省假日旅行社", "广东假日", "", "01,02", "02"};
  // Taken from the text with 省, so it is GDSJR although the short name leaves that character out.
  wild.py = PinyinInitials("广东省假日");
  add(wild);
  Client bare{"LX0904", "舟山海天旅行社", "", "", "", "02"};
  // The empty strings are then written as NULL, and the empty pay list gives this client no
  // allowed types.
  bare.nullNames = true;
  add(bare);
  // The initials are spelled out because 老 is not in kInitials and PinyinInitials would throw on
  // it.
  Client disabled{std::string(kDisabledClientCode), "杭州西湖老友国际旅行社有限公司", "杭州老友", "HZXHLYGJ", "01,02", "02"};
  disabled.useFlag = 0;
  add(disabled);
  return clients;
}

std::vector<Guide> MakeGuides(Rng& r) {
  std::vector<Guide> guides;
  constexpr int kGuides = 240;
  for (int i = 0; i < kGuides; ++i) {
    Guide g;
    char buf[32];
    std::snprintf(buf, sizeof buf, "DY%04d", i + 1);
    g.code = buf;
    g.name = PersonName(r);
    std::snprintf(buf, sizeof buf, "D-%s-%06u", kCities[r.Below(kCities.size())].code, r.Below(1'000'000));
    g.cert = buf;
    g.phone = Phone(r);
    guides.push_back(std::move(g));
  }
  // An empty licence number is written as NULL. One awkward trade names this guide by the same
  // index 17, so the two must change together.
  guides[17].cert.clear();  // a guide whose licence number was never entered
  return guides;
}

// The pointers lead to string literals, so lines can be copied freely and outlive the trade they
// came from.
struct Line {
  const char* model;
  const char* kind;
  double price;
  int count;
  const char* type;
};

// The lines of a trade, drawn from the trade's own generator.
std::vector<Line> MakeLines(const Trade& t, uint64_t seed, bool walkIn) {
  std::vector<Line> lines;
  if (t.special == Special::NoDetail) return lines;
  // The odd multiplier gives each serial its own value, and the + 1 keeps serial 0 from leaving
  // the seed unchanged. Both passes get the same lines from the same trade and seed.
  uint64_t s = seed ^ (0xA24BAED4963EE407ull * (t.serial + 1));
  Rng r(SplitMix(s));
  std::array<int, kModels.size()> weights{};
  for (size_t i = 0; i < kModels.size(); ++i) weights[i] = kModels[i].weight;
  for (int i = 0; i < t.lines; ++i) {
    const Model& m = kModels[r.Pick(weights)];
    // Tour groups come in tens; walk-in buyers in ones and twos.
    int count = walkIn ? r.Between(1, 6) : r.Percent(75) ? r.Between(10, 45) : r.Between(1, 60);
    // The weights add up to 100. Types '01' and '02' count towards the header's totals, '04' and
    // '07' do not.
    static constexpr std::array<int, 4> kTypeWeights = {93, 3, 2, 2};
    static constexpr std::array<const char*, 4> kTypes = {"01", "02", "04", "07"};
    lines.push_back({m.code, m.kind, m.price, count, kTypes[r.Pick(kTypeWeights)]});
  }
  if (t.special == Special::RefundAndVoid) {
    // Keeps one drawn line, as a plain sale, and adds two fixed ones. That makes three, the number
    // `special` in CreateSampleDatabase counts for this case.
    lines.resize(1);
    lines[0].type = "01";
    lines.push_back({"0101", "01", 160, 3, "04"});
    lines.push_back({"0202", "01", 120, 5, "07"});
  } else if (t.special == Special::UnknownModelAndKind) {
    // Two lines in the end. The added one is a sale, so its 12 x 35.5 = 426 goes into the header's
    // sum although its model is unknown.
    lines.resize(1);
    lines[0].type = "01";
    lines.push_back({"0999", "09", 35.5, 12, "01"});
  }
  return lines;
}

}  // namespace

// ASCII letters come out in upper case, digits stay, and other ASCII is dropped: 奥布莱恩(O'Brien)
// gives ABLEOBRIEN.
std::string PinyinInitials(std::string_view utf8) {
  std::string out;
  const auto& table = InitialTable();
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = base::NextCodePoint(utf8, i);
    if (cp < 0x80) {
      char c = static_cast<char>(cp);
      if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
      continue;
    }
    auto it = table.find(cp);
    if (it == table.end()) {
      // In the main block of Chinese characters a gap in kInitials is an error, so that a client
      // never gets initials with one missing.
      if (cp >= 0x4E00 && cp <= 0x9FFF) throw std::logic_error("no pinyin initial for a character of: " + std::string(utf8));
      continue;  // punctuation such as （）
    }
    out += it->second;
  }
  return out;
}

DateRange SampleYear() { return {Day(1, 1), Day(12, 31)}; }

// Both ends are included: 2026-10-01 to 2026-10-31.
DateRange BusiestMonth() { return {Day(kBusiestMonth, 1), Day(kBusiestMonth, kMonthDays[kBusiestMonth - 1])}; }

Schema SchemaOf(std::string_view dialect) {
  extern const std::string_view kSqliteSchema, kPostgreSqlSchema;
  // A dialect other than "postgresql" gets the SQLite schema.
  std::string_view text = dialect == "postgresql" ? kPostgreSqlSchema : kSqliteSchema;
  // The marker must begin a line. Both parts are views into the one text; without the marker all
  // of it counts as tables and the indexes are empty.
  size_t split = text.find("\n-- indexes");
  return {text.substr(0, split), split == std::string_view::npos ? std::string_view() : text.substr(split)};
}

namespace {

// The trades of the year in the order of their time, made as they are
// written: each day's share of the lines is fixed by the month's and the
// weekday's weights, and the day's trades are spread over the opening hours
// in order (one draw within each equal slice of the day), so nothing grows
// with the number of lines. The awkward trades are merged in at their times.
class TradeStream {
 public:
  TradeStream(uint64_t seed, int64_t wanted, std::vector<Trade> specials, int64_t specialLines,
              std::function<Trade(Rng&)> randomTrade)
      : seed_(seed), specials_(std::move(specials)), randomTrade_(std::move(randomTrade)) {
    // Stable, so awkward trades with the same time keep the order they were made in, whatever the
    // library.
    std::stable_sort(specials_.begin(), specials_.end(), [](const Trade& a, const Trade& b) { return a.ms < b.ms; });
    const int64_t normal = std::max<int64_t>(wanted - specialLines, 0);
    int64_t total = 0;
    for (int day = 0; day < 365; ++day) total += DayWeight(day);
    int64_t cumulative = 0;
    for (int day = 0; day < 365; ++day) {
      // The day gets the difference of two rounded running totals, so the quotas add up to
      // `normal` exactly. Ten lines over three equal days give 3, 3 and 4; rounding each day alone
      // would lose one.
      int64_t before = normal * cumulative / total;
      cumulative += DayWeight(day);
      quota_[static_cast<size_t>(day)] = normal * cumulative / total - before;
    }
  }

  // Calls `emit` for every trade, in time order.
  void ForEach(const std::function<void(const Trade&)>& emit) const {
    // Position in specials_, carried across the days; those later than the last ordinary trade are
    // emitted after the loop.
    size_t next = 0;
    for (int day = 0; day < 365; ++day) {
      const int64_t quota = quota_[static_cast<size_t>(day)];
      // The day's trades and their line counts, drawn twice from the same
      // generator: first to count them, then to write them.
      const uint64_t daySeed = seed_ ^ (0x9E3779B97F4A7C15ull * static_cast<uint64_t>(day + 1));
      auto seedOf = [](uint64_t x) { return SplitMix(x); };
      Rng counting(seedOf(daySeed));
      int64_t trades = 0;
      // The last trade may overshoot the quota. With a quota of 5 and draws of 3 and 4 there are
      // two trades, and the second is cut to 2 lines below.
      for (int64_t lines = 0; lines < quota; ++trades) lines += DrawLines(counting);
      Rng lineCounts(seedOf(daySeed));
      // A generator apart from the line counts, so however many draws randomTrade_ takes,
      // lineCounts repeats exactly what was counted.
      Rng r(seedOf(daySeed) ^ 0x5DEECE66Dull);
      constexpr int64_t kOpen = (7 * 3600 + 1800) * 1000ll, kSpan = (10 * 3600 + 1800) * 1000ll;  // 07:30 to 18:00
      int64_t lines = 0;
      for (int64_t k = 0; k < trades; ++k) {
        Trade t = randomTrade_(r);
        t.serial = (static_cast<uint64_t>(day + 1) << 32) | static_cast<uint64_t>(k);
        t.lines = static_cast<int8_t>(std::min<int64_t>(DrawLines(lineCounts), quota - lines));
        lines += t.lines;
        // Trade k gets a moment inside slice k of the opening hours. With 100 trades a slice is
        // 378 seconds, so trade 1 starts out between 07:36:18 and 07:42:36. A day without trades
        // never gets here, so the divisor is at least 1.
        int64_t at = kOpen + (k * kSpan + static_cast<int64_t>(r.Below(static_cast<uint32_t>(kSpan)))) / trades;
        // Mostly whole seconds; now and then milliseconds on SQL Server's
        // 1/300 s steps.
        at = r.Percent(2) ? at / 10 * 10 + (r.Percent(50) ? 3 : 7) : at / 1000 * 1000;
        t.ms = day * kMsPerDay + at;
        while (next < specials_.size() && specials_[next].ms <= t.ms) emit(specials_[next++]);
        emit(t);
      }
    }
    while (next < specials_.size()) emit(specials_[next++]);
  }

 private:
  static int DrawLines(Rng& r) {
    static constexpr std::array<int, 4> kLineWeights = {40, 30, 20, 10};
    // One to four lines, two on average. It takes one draw a trade, which keeps the counting and
    // the writing walk in step.
    return 1 + static_cast<int>(r.Pick(kLineWeights));
  }
  // Weekends sell half as much again; 2026-01-01 is a Thursday.
  static int64_t DayWeight(int day) {
    // Takes whole months off the day until the rest fits: day 273 ends at index 9, October.
    int month = 0;
    for (int d = day; d >= kMonthDays[static_cast<size_t>(month)]; d -= kMonthDays[static_cast<size_t>(month++)]) {
    }
    // Monday is 0 here. Day 0, a Thursday, gives 3; day 2, Saturday 3 January, gives 5 and counts
    // as weekend.
    bool weekend = (day + 3) % 7 >= 5;
    // Divided by the month's length, so a month's weight does not grow with its days; the factor
    // 1000 keeps precision in the integer division. An October weekday gets 32000 / 31 = 1032, a
    // weekend day 1548.
    return kMonthWeights[static_cast<size_t>(month)] * (weekend ? 3 : 2) * 1000 / kMonthDays[static_cast<size_t>(month)];
  }

  uint64_t seed_;
  std::vector<Trade> specials_;
  std::function<Trade(Rng&)> randomTrade_;
  std::array<int64_t, 365> quota_{};
};

}  // namespace

int64_t CreateSampleDatabase(const std::string& where, const SampleOptions& options) {
  if (options.lines > kMaxLines)
    throw std::invalid_argument("a sample holds at most " + std::to_string(kMaxLines) + " detail lines");
  // A negative request counts as 0, which still yields the awkward trades.
  const int64_t wanted = std::max<int64_t>(options.lines, 0);
  Rng r(options.seed);

  std::vector<Client> clients = MakeClients(r);
  std::vector<Guide> guides = MakeGuides(r);
  std::vector<std::string> operators, opCodes;
  for (int i = 0; i < 12; ++i) {
    operators.push_back(PersonName(r));
    char code[8];
    std::snprintf(code, sizeof code, "%04d", i + 1);
    opCodes.emplace_back(code);
  }
  // Looks clients up by code, so the awkward trades don't depend on where MakeClients puts their
  // clients; a code it did not make throws.
  auto findClient = [&](std::string_view code) {
    for (size_t i = 0; i < clients.size(); ++i)
      if (clients[i].code == code) return static_cast<int32_t>(i);
    throw std::logic_error("sample client missing");
  };
  const int32_t walkIn = findClient(kWalkInClientCode);
  constexpr int32_t kMissingClient = -2;
  // Must match the layout of MakeClients: the walk-in client first, then its kAgencies agencies.
  const int32_t firstAgency = 1, agencies = 320;
  // Each client's allowed pay types ("01,02,05" -> 0, 1, 4).
  std::vector<std::vector<int8_t>> allowedPay(clients.size());
  for (size_t c = 0; c < clients.size(); ++c)
    for (size_t i = 0; i + 1 < clients[c].allowPay.size() + 1; i += 3)
      allowedPay[c].push_back(static_cast<int8_t>(std::stoi(clients[c].allowPay.substr(i, 2)) - 1));

  // A trade's people, place and payment; its time and lines are the stream's.
  auto randomTrade = [&](Rng& g) {
    Trade t;
    if (g.Percent(5)) {
      t.client = walkIn;
    } else {
      // Big agencies sell most: the smaller of two draws favours low numbers.
      uint32_t a = std::min(g.Below(agencies), g.Below(agencies));
      t.client = firstAgency + static_cast<int32_t>(a);
    }
    const Client& c = clients[static_cast<size_t>(t.client)];
    // Seven in ten sales are in the client's own city; the rest are drawn from all the cities,
    // which may hit it again.
    t.area = static_cast<int8_t>(g.Percent(70) ? c.city : static_cast<int>(g.Below(kCities.size())));
    const auto& allowed = allowedPay[static_cast<size_t>(t.client)];
    t.pay = allowed.empty() ? 0 : allowed[g.Below(static_cast<uint32_t>(allowed.size()))];
    t.op = static_cast<int8_t>(g.Below(static_cast<uint32_t>(operators.size())));
    // A walk-in sale has no guide and takes no draw for one, because the test stops at the first
    // condition.
    t.guide = t.client != walkIn && g.Percent(85) ? static_cast<int16_t>(g.Below(static_cast<uint32_t>(guides.size()))) : -1;
    t.sale = static_cast<int8_t>(g.Pick(kSaleWeights));
    return t;
  };

  // The awkward trades, each a normal agency sale but for its one quirk.
  std::vector<Trade> specials;
  int64_t specialLines = 0;
  const int lastDay = kMonthDays[kBusiestMonth - 1];
  auto special = [&](auto&& change) {
    // Starts as a random trade from the main generator, so adding or moving an awkward trade
    // changes the ones made after it.
    Trade t = randomTrade(r);
    t.serial = specials.size();
    t.lines = 2;  // the same for every seed: kAwkwardLines
    // Sets an agency and a guide before `change` runs, so that only the change itself can take
    // them away.
    if (t.client == walkIn) t.client = firstAgency;
    if (t.guide == -1) t.guide = 0;
    // Spreads the trades over 10 to 24 October at half past ten, inside the busiest month, unless
    // `change` sets another time.
    t.ms = At(kBusiestMonth, 10 + static_cast<int>(t.serial % 15), 10, 30, static_cast<int>(t.serial % 60));
    change(t);
    specials.push_back(t);
    // Must agree with what MakeLines returns for each case, or the total reported and returned
    // would differ from the rows written.
    specialLines += t.special == Special::NoDetail ? 0
                    : t.special == Special::RefundAndVoid ? 3
                    : t.special == Special::UnknownModelAndKind ? 2
                                                                : t.lines;
  };
  special([](Trade& t) { t.guide = -1; });
  special([](Trade& t) { t.guide = -2; });
  special([](Trade& t) { t.guide = 17; });  // the guide without a licence number
  special([](Trade& t) { t.sale = 5; });    // '09'
  special([](Trade& t) { t.sale = -1; });
  special([](Trade& t) { t.special = Special::RefundAndVoid; });
  special([&](Trade& t) { t.client = walkIn; t.guide = -1; });
  special([](Trade& t) { t.clientType = -1; });
  special([](Trade& t) { t.special = Special::NoDetail; });
  special([](Trade& t) { t.special = Special::UnknownModelAndKind; });
  special([&](Trade& t) { t.client = kMissingClient; });
  // The missing client once more, in March, so it also turns up outside the busiest month.
  special([&](Trade& t) { t.client = kMissingClient; t.ms = At(3, 8, 9, 15, 0); });
  for (std::string_view code : {kQuotedClientCode, std::string_view("LX0901"), std::string_view("LX0902"),
                                std::string_view("LX0903"), std::string_view("LX0904"), kDisabledClientCode})
    special([&](Trade& t) {
      t.client = findClient(code);
      // Pay type '01', since the one drawn above belonged to another client and may not be allowed
      // for this one.
      t.pay = 0;
    });
  special([](Trade& t) { t.area = -1; });
  special([](Trade& t) { t.pay = -1; });
  special([](Trade& t) { t.op = -1; });
  // The ends of the busiest month, and just outside them.
  special([&](Trade& t) { t.ms = At(kBusiestMonth, 1, 0, 0, 0); });
  special([&](Trade& t) { t.ms = At(kBusiestMonth, lastDay, 23, 59, 59); });
  // .997 is the last step of a SQL Server datetime before midnight; an upper bound of 23:59:59
  // would leave this trade out.
  special([&](Trade& t) { t.ms = At(kBusiestMonth, lastDay, 23, 59, 59, 997); });
  special([&](Trade& t) { t.ms = At(kBusiestMonth + 1, 1, 0, 0, 0); });
  special([&](Trade& t) { t.ms = At(kBusiestMonth - 1, 30, 23, 59, 59); });

  // The awkward trades make 51 lines. A request for 1000 adds 949 ordinary ones; a request for 10
  // still gives 51.
  const int64_t total = specialLines + std::max<int64_t>(wanted - specialLines, 0);
  // The stream's copy of randomTrade refers to the local lists above, which must stay alive and
  // unchanged until both walks are done.
  const TradeStream stream(options.seed, wanted, std::move(specials), specialLines, randomTrade);

  const db::Recognised target = db::Recognise(where);
  // Checked before a sink is opened, so an unsupported target is left untouched; the password is
  // masked because the address goes into the message.
  if (target.row->schema.empty())
    throw std::runtime_error("sample database: no sample can be written to " + std::string(target.row->name) + " (" +
                             db::MaskPassword(where) + ")");
  std::unique_ptr<SampleSink> sink =
      target.row->schema == "postgresql" ? OpenPostgreSqlSink(target.address) : OpenSqliteSink(target.address, options.replace);
  // Keeps BeginTable and EndTable paired around the rows. If `rows` throws, the sink is destroyed
  // without a Commit.
  auto table = [&](std::string_view name, size_t columns, auto&& rows) {
    sink->BeginTable(name, columns);
    rows();
    sink->EndTable();
  };
  using C = Cell;
  table("Sys_Area", 3, [&] {
    for (const City& c : kCities) {
      // Cells only hold views, so the joined names need locals that live until Row returns.
      std::string name = std::string(c.province) + c.name + "市";
      // A municipality has no province and gets its own name in both columns, such as 北京市.
      std::string province = *c.province ? std::string(c.province) : std::string(c.name) + "市";
      const Cell row[] = {C::T(c.code), C::T(name), C::T(province)};
      sink->Row(row);
    }
  });
  table("Sys_PayType", 3, [&] {
    for (const Code& p : kPayTypes) {
      const Cell row[] = {C::T(p.code), C::T(p.name), C::I(1)};
      sink->Row(row);
    }
  });
  table("Sys_Operator", 3, [&] {
    for (size_t i = 0; i < operators.size(); ++i) {
      const Cell row[] = {C::T(opCodes[i]), C::T(operators[i]), C::I(1)};
      sink->Row(row);
    }
  });
  table("Clt_GuideInfo", 4, [&] {
    for (const Guide& g : guides) {
      const Cell row[] = {C::T(g.code), C::T(g.name), g.cert.empty() ? C::N() : C::T(g.cert), C::T(g.phone)};
      sink->Row(row);
    }
  });
  table("Sys_TicketModelGroup", 2, [&] {
    for (const Code& g : kGroups) {
      const Cell row[] = {C::T(g.code), C::T(g.name)};
      sink->Row(row);
    }
  });
  table("Sys_TicketModel", 5, [&] {
    for (const Model& m : kModels) {
      const Cell row[] = {C::T(m.code), C::T(m.name), C::T(m.group), C::R(m.price), C::I(1)};
      sink->Row(row);
    }
  });
  table("Sys_DictDetail", 4, [&] {
    for (size_t i = 0; i < kDict.size(); ++i) {
      const Cell row[] = {C::T(kDict[i].code), C::T(kDict[i].dict), C::T(kDict[i].name), C::I(static_cast<int64_t>(i + 1))};
      sink->Row(row);
    }
  });
  table("Clt_ClientInfo", 10, [&] {
    // A generator of its own, so these names and phones don't depend on how many draws the main
    // one has made.
    Rng people(options.seed ^ 0x5EEDull);
    for (size_t i = 0; i < clients.size(); ++i) {
      const Client& c = clients[i];
      std::string link = PersonName(people), phone = Phone(people);
      const Cell row[] = {C::I(static_cast<int64_t>(i + 1)),
                          C::T(c.code),
                          C::T(c.fullName),
                          c.nullNames ? C::N() : C::T(c.shortName),
                          c.nullNames ? C::N() : C::T(c.py),
                          c.nullNames ? C::N() : C::T(c.allowPay),
                          C::T(c.type),
                          C::I(c.useFlag),
                          C::T(link),
                          C::T(phone)};
      sink->Row(row);
    }
  });

  // Trades, then their lines: two walks over the same stream, since a sink
  // loads one table at a time.
  int64_t written = 0, nextReport = 0;
  // Calls the progress function at most once per 65536 lines of progress, starting with the first
  // report.
  auto report = [&](int64_t done) {
    if (options.progress && done >= nextReport) {
      options.progress(done, total);
      nextReport = done + 65536;
    }
  };
  for (int pass = 0; pass < 2; ++pass) {
    const bool details = pass == 1;
    table(details ? "Tkt_TradeDetail" : "Tkt_TradeMain", details ? 8 : 13, [&] {
      // Restarted in each pass; as the stream repeats itself, the tradeId a detail line gets is
      // the id its header was given.
      int64_t tradeId = 0, detailId = 0, lines = 0;
      stream.ForEach([&](const Trade& t) {
        ++tradeId;
        const bool isWalkIn = t.client == walkIn;
        std::vector<Line> ls = MakeLines(t, options.seed, isWalkIn);
        if (details) {
          for (const Line& l : ls) {
            const Cell row[] = {C::I(++detailId), C::I(tradeId), C::T(l.model), C::T(l.kind), C::R(l.price),
                                C::I(l.count), C::R(l.price * l.count), C::T(l.type)};
            sink->Row(row);
          }
          written += static_cast<int64_t>(ls.size());
          // The header pass reports the first half of the total and this pass the second.
          report(written / 2 + total / 2);
          return;
        }
        // Only lines of type '01' and '02' are added up; refunded and voided ones are written as
        // details but stay out of the header.
        int64_t count = 0;
        double sum = 0;
        for (const Line& l : ls)
          if (l.type[0] == '0' && (l.type[1] == '1' || l.type[1] == '2')) {
            count += l.count;
            sum += l.price * l.count;
          }
        lines += static_cast<int64_t>(ls.size());
        std::string when = FormatTime(t.ms);
        char tradeNo[32];
        // Prefix, date and the id padded to seven digits: trade 123 on 10 October is
        // XS202610100000123. A longer id simply widens the number.
        std::snprintf(tradeNo, sizeof tradeNo, "XS%.4s%.2s%.2s%07lld", when.c_str(), when.c_str() + 5, when.c_str() + 8,
                      static_cast<long long>(tradeId));
        // Kept for the missing client, which has no entry in `clients` to take a code and type
        // from.
        std::string_view clientCode = kMissingClientCode, clientType = "02";
        if (t.client != kMissingClient) {
          const Client& c = clients[static_cast<size_t>(t.client)];
          clientCode = c.code;
          clientType = c.type;
        }
        const Cell row[] = {
            C::I(tradeId),
            C::T(tradeNo),
            C::T(when),
            C::T(clientCode),
            t.clientType < 0 ? C::N() : C::T(clientType),
            t.area < 0 ? C::N() : C::T(kCities[static_cast<size_t>(t.area)].code),
            t.pay < 0 ? C::N() : C::T(kPayTypes[static_cast<size_t>(t.pay)].code),
            t.op < 0 ? C::N() : C::T(opCodes[static_cast<size_t>(t.op)]),
            t.guide == -1   ? C::N()
            : t.guide == -2 ? C::T(kMissingGuideCode)
                            : C::T(guides[static_cast<size_t>(t.guide)].code),
            t.sale < 0 ? C::N() : C::T(kSaleModels[static_cast<size_t>(t.sale)]),
            C::I(count),
            C::R(sum),
            C::N()};
        sink->Row(row);
        report(lines / 2);
      });
    });
  }
  sink->Commit();
  // The throttling may have swallowed the last step, so the end is reported outright.
  if (options.progress) options.progress(total, total);
  return total;
}

}  // namespace sampledb
