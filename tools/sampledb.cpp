#include "tools/sampledb.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sampledb {
namespace {

// ---- random numbers: the same sequence on every library and machine ----

uint64_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class Rng {
 public:
  explicit Rng(uint64_t seed) {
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
  int Between(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo + 1))); }
  bool Percent(uint32_t p) { return Below(100) < p; }
  // An index by integer weights.
  template <class W>
  size_t Pick(const W& weights) {
    uint32_t total = 0;
    for (auto w : weights) total += static_cast<uint32_t>(w);
    uint32_t r = Below(total);
    for (size_t i = 0;; ++i) {
      if (r < static_cast<uint32_t>(weights[i])) return i;
      r -= static_cast<uint32_t>(weights[i]);
    }
  }

 private:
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

char32_t DecodeOne(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<size_t>(len);
  return cp;
}

const std::map<char32_t, char>& InitialTable() {
  static const std::map<char32_t, char> table = [] {
    std::map<char32_t, char> t;
    for (size_t i = 0; i < kInitials.size();) {
      char32_t cp = DecodeOne(kInitials, i);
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
constexpr std::array<City, 25> kCities = {{
    {"杭州", "浙江省", "3301"}, {"宁波", "浙江省", "3302"}, {"温州", "浙江省", "3303"}, {"绍兴", "浙江省", "3306"},
    {"金华", "浙江省", "3307"}, {"上海", "", "3100"},       {"南京", "江苏省", "3201"}, {"无锡", "江苏省", "3202"},
    {"苏州", "江苏省", "3205"}, {"合肥", "安徽省", "3401"}, {"北京", "", "1100"},       {"天津", "", "1200"},
    {"广州", "广东省", "4401"}, {"深圳", "广东省", "4403"}, {"成都", "四川省", "5101"}, {"武汉", "湖北省", "4201"},
    {"长沙", "湖南省", "4301"}, {"西安", "陕西省", "6101"}, {"福州", "福建省", "3501"}, {"厦门", "福建省", "3502"},
    {"南昌", "江西省", "3601"}, {"济南", "山东省", "3701"}, {"青岛", "山东省", "3702"}, {"重庆", "", "5000"},
    {"郑州", "河南省", "4101"},
}};

constexpr std::array<const char*, 34> kBrands = {
    "春秋", "中青", "国旅", "康辉", "中旅", "众信", "途牛", "携程", "凯撒", "青年", "假日", "阳光",
    "金桥", "海外", "东方", "华夏", "环球", "友谊", "新世纪", "西湖", "山水", "风光", "天马", "远洋",
    "长江", "文化", "和平", "星辰", "美丽乡村", "嘉禾", "鸿运", "锦绣", "乐途", "悦行"};

struct Suffix {
  const char* text;
  const char* clientType;  // travel agencies '02', tourism companies '03'
  int weight;
};
constexpr std::array<Suffix, 6> kSuffixes = {{
    {"国际旅行社有限公司", "02", 4},
    {"旅行社有限公司", "02", 4},
    {"旅行社", "02", 2},
    {"国际旅行社", "02", 2},
    {"旅游有限公司", "03", 2},
    {"旅游服务有限公司", "03", 1},
}};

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
  double price;
  const char* kind;
  int weight;
};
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
constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kBusiestMonth = 10;
constexpr int kYear = 2026;

constexpr int64_t kMsPerDay = 86'400'000;

int DayOfYear(int month, int day) {
  int d = day - 1;
  for (int m = 1; m < month; ++m) d += kMonthDays[static_cast<size_t>(m - 1)];
  return d;
}

int64_t At(int month, int day, int h, int mi, int s, int ms = 0) {
  return DayOfYear(month, day) * kMsPerDay + ((h * 60 + mi) * 60 + s) * 1000ll + ms;
}

// SQL Server's canonical text: yyyy-mm-dd hh:mi:ss, and .fff when not whole.
std::string FormatTime(int64_t ms) {
  int64_t day = ms / kMsPerDay, rest = ms % kMsPerDay;
  int year = kYear, month = 1;
  while (month <= 12 && day >= kMonthDays[static_cast<size_t>(month - 1)]) day -= kMonthDays[static_cast<size_t>(month++ - 1)];
  if (month > 12) {  // the first day of the next year
    year += 1;
    month = 1;
  }
  int msec = static_cast<int>(rest % 1000);
  int sec = static_cast<int>(rest / 1000);
  char buf[96];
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
  std::string code, fullName, shortName, py, allowPay, type;
  bool nullNames = false;  // no short name, pinyin code or pay types on file
  int useFlag = 1;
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
  uint32_t serial = 0;  // order of creation; seeds the lines
  int32_t client = 0;   // index into clients; -2 the missing code
  int16_t guide = -1;   // -1 none, -2 the missing guide
  int8_t area = -1, pay = -1, op = -1;
  int8_t sale = 0;         // index into kSaleModels; -1 NULL
  int8_t clientType = 0;   // 0 the client's own, -1 NULL
  int8_t lines = 1;
  Special special = Special::None;
};

constexpr std::array<const char*, 6> kSaleModels = {"01", "02", "03", "04", "05", "09"};  // "09" is no known mode
constexpr std::array<int, 6> kSaleWeights = {60, 25, 10, 3, 2, 0};

struct Db {
  sqlite3* h = nullptr;
  ~Db() { sqlite3_close(h); }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(h);
      sqlite3_free(err);
      throw std::runtime_error("sample database: " + msg);
    }
  }
};

class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sample database: ") + sqlite3_errmsg(db));
  }
  ~Insert() { sqlite3_finalize(st_); }
  // Bound without a copy: the text must live until Run().
  Insert& Text(std::string_view s) {
    sqlite3_bind_text(st_, ++n_, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    return *this;
  }
  Insert& Text(const char* s) {
    sqlite3_bind_text(st_, ++n_, s, -1, SQLITE_STATIC);
    return *this;
  }
  Insert& TextOrNull(const std::string& s) { return s.empty() ? Null() : Text(s); }
  Insert& Int(int64_t v) {
    sqlite3_bind_int64(st_, ++n_, v);
    return *this;
  }
  Insert& Real(double v) {
    sqlite3_bind_double(st_, ++n_, v);
    return *this;
  }
  Insert& Null() {
    sqlite3_bind_null(st_, ++n_);
    return *this;
  }
  void Run() {
    if (sqlite3_step(st_) != SQLITE_DONE) throw std::runtime_error(std::string("sample database: ") + sqlite3_errmsg(db_));
    sqlite3_reset(st_);
    n_ = 0;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int n_ = 0;
};

constexpr const char* kSchema = R"sql(
CREATE TABLE Sys_Area (
  AreaCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  AreaName NVARCHAR(50) NOT NULL,
  Province NVARCHAR(20));
CREATE TABLE Sys_PayType (
  PayTypeCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  PayTypeName NVARCHAR(20) NOT NULL,
  UseFlag INTEGER NOT NULL DEFAULT 1);
CREATE TABLE Sys_Operator (
  OperatorCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  OperatorName NVARCHAR(20) NOT NULL,
  UseFlag INTEGER NOT NULL DEFAULT 1);
CREATE TABLE Clt_GuideInfo (
  GuideCode NVARCHAR(20) NOT NULL PRIMARY KEY,
  GuideName NVARCHAR(20) NOT NULL,
  GuideCertNO NVARCHAR(30),
  Phone NVARCHAR(20));
CREATE TABLE Sys_TicketModelGroup (
  TicketModelGroupCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  TicketModelGroupName NVARCHAR(30) NOT NULL);
CREATE TABLE Sys_TicketModel (
  TicketModelCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  TicketModelName NVARCHAR(50) NOT NULL,
  TicketModelGroupCode NVARCHAR(10),
  Price REAL NOT NULL,
  UseFlag INTEGER NOT NULL DEFAULT 1);
CREATE TABLE Sys_DictDetail (
  DictDetailCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  DictCode NVARCHAR(30) NOT NULL,
  DictDetailName NVARCHAR(30) NOT NULL,
  SortNo INTEGER);
CREATE TABLE Clt_ClientInfo (
  ID INTEGER PRIMARY KEY,
  ClientCode NVARCHAR(20) NOT NULL,
  ClientFullName NVARCHAR(100),
  ClientShortName NVARCHAR(50),
  PYCode NVARCHAR(30),
  AllowPayType NVARCHAR(50),
  ClientType NVARCHAR(2),
  UseFlag INTEGER NOT NULL DEFAULT 1,
  LinkMan NVARCHAR(20),
  Phone NVARCHAR(20));
CREATE TABLE Tkt_TradeMain (
  TradeID INTEGER PRIMARY KEY,
  TradeNo NVARCHAR(30) NOT NULL,
  TradeDate DATETIME NOT NULL,
  ClientCode NVARCHAR(20),
  ClientType NVARCHAR(2),
  AreaCode NVARCHAR(10),
  PayType NVARCHAR(10),
  OptorCode NVARCHAR(10),
  GuideCode NVARCHAR(20),
  SaleModel NVARCHAR(2),
  TotalCount INTEGER NOT NULL DEFAULT 0,
  TotalSum REAL NOT NULL DEFAULT 0,
  Remark NVARCHAR(200));
CREATE TABLE Tkt_TradeDetail (
  ID INTEGER PRIMARY KEY,
  TradeID INTEGER NOT NULL,
  TicketModelCode NVARCHAR(10),
  TicketModelKind NVARCHAR(10),
  TicketModelPrice REAL NOT NULL,
  TicketCount INTEGER NOT NULL,
  PaySum REAL NOT NULL,
  TradeType NVARCHAR(2));
)sql";

// Built after loading: one sorted build instead of a million updates.
constexpr const char* kIndexes = R"sql(
CREATE INDEX IX_Tkt_TradeMain_TradeDate ON Tkt_TradeMain (TradeDate);
CREATE INDEX IX_Tkt_TradeMain_ClientCode ON Tkt_TradeMain (ClientCode);
CREATE INDEX IX_Tkt_TradeDetail_TradeID ON Tkt_TradeDetail (TradeID);
CREATE UNIQUE INDEX UX_Clt_ClientInfo_ClientCode ON Clt_ClientInfo (ClientCode);
CREATE INDEX IX_Clt_ClientInfo_PYCode ON Clt_ClientInfo (PYCode);
)sql";

std::string PersonName(Rng& r) {
  return std::string(kSurnames[r.Below(kSurnames.size())]) + kGivenNames[r.Below(kGivenNames.size())];
}

std::string Phone(Rng& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "1%d%09u", 3 + static_cast<int>(r.Below(7)), r.Below(1'000'000'000));
  return buf;
}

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
  for (size_t i = pairs.size() - 1; i > 0; --i) std::swap(pairs[i], pairs[r.Below(static_cast<uint32_t>(i + 1))]);
  std::array<int, kSuffixes.size()> suffixWeights{};
  for (size_t i = 0; i < kSuffixes.size(); ++i) suffixWeights[i] = kSuffixes[i].weight;
  constexpr int kAgencies = 320;
  for (int i = 0; i < kAgencies; ++i) {
    auto [c, b] = pairs[static_cast<size_t>(i)];
    const Suffix& s = kSuffixes[r.Pick(suffixWeights)];
    Client cl;
    char code[16];
    std::snprintf(code, sizeof code, "LX%04d", i + 1);
    cl.code = code;
    std::string shortName = std::string(kCities[static_cast<size_t>(c)].name) + kBrands[static_cast<size_t>(b)];
    cl.fullName = shortName + s.text;
    cl.shortName = shortName;
    cl.py = PinyinInitials(shortName) + (std::string_view(s.text).starts_with("国际") ? "GJ" : "");
    // Cash and cards everywhere; credit (挂账) for most agencies.
    cl.allowPay = r.Percent(70) ? "01,02,03,04,05" : r.Percent(50) ? "01,02,03,04" : "01,05,06";
    cl.type = s.clientType;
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
  wild.py = PinyinInitials("广东省假日");
  add(wild);
  Client bare{"LX0904", "舟山海天旅行社", "", "", "", "02"};
  bare.nullNames = true;
  add(bare);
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
  guides[17].cert.clear();  // a guide whose licence number was never entered
  return guides;
}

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
  uint64_t s = seed ^ (0xA24BAED4963EE407ull * (t.serial + 1));
  Rng r(SplitMix(s));
  std::array<int, kModels.size()> weights{};
  for (size_t i = 0; i < kModels.size(); ++i) weights[i] = kModels[i].weight;
  for (int i = 0; i < t.lines; ++i) {
    const Model& m = kModels[r.Pick(weights)];
    // Tour groups come in tens; walk-in buyers in ones and twos.
    int count = walkIn ? r.Between(1, 6) : r.Percent(75) ? r.Between(10, 45) : r.Between(1, 60);
    static constexpr std::array<int, 4> kTypeWeights = {93, 3, 2, 2};
    static constexpr std::array<const char*, 4> kTypes = {"01", "02", "04", "07"};
    lines.push_back({m.code, m.kind, m.price, count, kTypes[r.Pick(kTypeWeights)]});
  }
  if (t.special == Special::RefundAndVoid) {
    lines.resize(1);
    lines[0].type = "01";
    lines.push_back({"0101", "01", 160, 3, "04"});
    lines.push_back({"0202", "01", 120, 5, "07"});
  } else if (t.special == Special::UnknownModelAndKind) {
    lines.resize(1);
    lines[0].type = "01";
    lines.push_back({"0999", "09", 35.5, 12, "01"});
  }
  return lines;
}

}  // namespace

std::string PinyinInitials(std::string_view utf8) {
  std::string out;
  const auto& table = InitialTable();
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = DecodeOne(utf8, i);
    if (cp < 0x80) {
      char c = static_cast<char>(cp);
      if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
      continue;
    }
    auto it = table.find(cp);
    if (it == table.end()) {
      if (cp >= 0x4E00 && cp <= 0x9FFF) throw std::logic_error("no pinyin initial for a character of: " + std::string(utf8));
      continue;  // punctuation such as （）
    }
    out += it->second;
  }
  return out;
}

DateRange SampleYear() { return {Day(1, 1), Day(12, 31)}; }

DateRange BusiestMonth() { return {Day(kBusiestMonth, 1), Day(kBusiestMonth, kMonthDays[kBusiestMonth - 1])}; }

void CreateSampleDatabase(const std::string& path, const SampleOptions& options) {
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
  auto findClient = [&](std::string_view code) {
    for (size_t i = 0; i < clients.size(); ++i)
      if (clients[i].code == code) return static_cast<int32_t>(i);
    throw std::logic_error("sample client missing");
  };
  const int32_t walkIn = findClient(kWalkInClientCode);
  constexpr int32_t kMissingClient = -2;
  const int32_t firstAgency = 1, agencies = 320;

  // ---- trades ----
  std::vector<Trade> trades;
  int64_t lines = 0;
  uint32_t serial = 0;
  auto randomTrade = [&]() {
    Trade t;
    t.serial = serial++;
    size_t month = r.Pick(kMonthWeights);
    int day = r.Between(1, kMonthDays[month]);
    // Opening hours 07:30 to 18:00; now and then a time with milliseconds,
    // on SQL Server's 1/300 s steps.
    int64_t sec = 7 * 3600 + 1800 + r.Below(10 * 3600 + 1800);
    int ms = r.Percent(2) ? static_cast<int>(r.Below(100)) * 10 + (r.Percent(50) ? 3 : 7) : 0;
    t.ms = DayOfYear(static_cast<int>(month) + 1, day) * kMsPerDay + sec * 1000 + ms;
    if (r.Percent(5)) {
      t.client = walkIn;
    } else {
      // Big agencies sell most: the smaller of two draws favours low numbers.
      uint32_t a = std::min(r.Below(agencies), r.Below(agencies));
      t.client = firstAgency + static_cast<int32_t>(a);
    }
    const Client& c = clients[static_cast<size_t>(t.client)];
    t.area = static_cast<int8_t>(r.Percent(70) ? c.city : static_cast<int>(r.Below(kCities.size())));
    // One of the client's allowed pay types ("01,02,05" -> 0, 1, 4).
    std::vector<int8_t> allowed;
    for (size_t i = 0; i + 1 < c.allowPay.size() + 1; i += 3) allowed.push_back(static_cast<int8_t>(std::stoi(c.allowPay.substr(i, 2)) - 1));
    t.pay = allowed.empty() ? 0 : allowed[r.Below(static_cast<uint32_t>(allowed.size()))];
    t.op = static_cast<int8_t>(r.Below(static_cast<uint32_t>(operators.size())));
    t.guide = t.client != walkIn && r.Percent(85) ? static_cast<int16_t>(r.Below(static_cast<uint32_t>(guides.size()))) : -1;
    t.sale = static_cast<int8_t>(r.Pick(kSaleWeights));
    static constexpr std::array<int, 4> kLineWeights = {40, 30, 20, 10};
    t.lines = static_cast<int8_t>(1 + r.Pick(kLineWeights));
    return t;
  };

  // The awkward trades, each a normal agency sale but for its one quirk.
  const int lastDay = kMonthDays[kBusiestMonth - 1];
  auto special = [&](auto&& change) {
    Trade t = randomTrade();
    if (t.client == walkIn) t.client = firstAgency;
    if (t.guide == -1) t.guide = 0;
    t.ms = At(kBusiestMonth, 10 + static_cast<int>(t.serial % 15), 10, 30, static_cast<int>(t.serial % 60));
    change(t);
    trades.push_back(t);
    lines += t.special == Special::NoDetail ? 0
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
  special([&](Trade& t) { t.client = kMissingClient; t.ms = At(3, 8, 9, 15, 0); });
  for (std::string_view code : {kQuotedClientCode, std::string_view("LX0901"), std::string_view("LX0902"),
                                std::string_view("LX0903"), std::string_view("LX0904"), kDisabledClientCode})
    special([&](Trade& t) {
      t.client = findClient(code);
      t.pay = 0;
    });
  special([](Trade& t) { t.area = -1; });
  special([](Trade& t) { t.pay = -1; });
  special([](Trade& t) { t.op = -1; });
  // The ends of the busiest month, and just outside them.
  special([&](Trade& t) { t.ms = At(kBusiestMonth, 1, 0, 0, 0); });
  special([&](Trade& t) { t.ms = At(kBusiestMonth, lastDay, 23, 59, 59); });
  special([&](Trade& t) { t.ms = At(kBusiestMonth, lastDay, 23, 59, 59, 997); });
  special([&](Trade& t) { t.ms = At(kBusiestMonth + 1, 1, 0, 0, 0); });
  special([&](Trade& t) { t.ms = At(kBusiestMonth - 1, 30, 23, 59, 59); });

  while (lines < wanted) {
    Trade t = randomTrade();
    t.lines = static_cast<int8_t>(std::min<int64_t>(t.lines, wanted - lines));
    lines += t.lines;
    trades.push_back(t);
  }
  std::stable_sort(trades.begin(), trades.end(), [](const Trade& a, const Trade& b) { return a.ms < b.ms; });

  // ---- write ----
  const std::string tmp = path + ".part";
  ::unlink(tmp.c_str());
  try {
    Db db;
    if (sqlite3_open_v2(tmp.c_str(), &db.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      throw std::runtime_error("sample database: cannot create " + tmp + ": " + sqlite3_errmsg(db.h));
    // Nothing to protect while the file is being made: no journal, no syncs.
    db.Exec("PRAGMA page_size = 4096; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
            "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -131072; PRAGMA temp_store = MEMORY");
    db.Exec("BEGIN");
    db.Exec(kSchema);
    {
      Insert area(db.h, "INSERT INTO Sys_Area VALUES (?, ?, ?)");
      for (const City& c : kCities) {
        std::string name = std::string(c.province) + c.name + "市";
        std::string province = *c.province ? std::string(c.province) : std::string(c.name) + "市";
        area.Text(c.code).Text(name).Text(province).Run();
      }
      Insert pay(db.h, "INSERT INTO Sys_PayType VALUES (?, ?, 1)");
      for (const Code& p : kPayTypes) pay.Text(p.code).Text(p.name).Run();
      Insert op(db.h, "INSERT INTO Sys_Operator VALUES (?, ?, 1)");
      for (size_t i = 0; i < operators.size(); ++i) op.Text(opCodes[i]).Text(operators[i]).Run();
      Insert guide(db.h, "INSERT INTO Clt_GuideInfo VALUES (?, ?, ?, ?)");
      for (const Guide& g : guides) guide.Text(g.code).Text(g.name).TextOrNull(g.cert).Text(g.phone).Run();
      Insert group(db.h, "INSERT INTO Sys_TicketModelGroup VALUES (?, ?)");
      for (const Code& g : kGroups) group.Text(g.code).Text(g.name).Run();
      Insert model(db.h, "INSERT INTO Sys_TicketModel VALUES (?, ?, ?, ?, 1)");
      for (const Model& m : kModels) model.Text(m.code).Text(m.name).Text(m.group).Real(m.price).Run();
      Insert dict(db.h, "INSERT INTO Sys_DictDetail VALUES (?, ?, ?, ?)");
      for (size_t i = 0; i < kDict.size(); ++i) dict.Text(kDict[i].code).Text(kDict[i].dict).Text(kDict[i].name).Int(static_cast<int64_t>(i + 1)).Run();
      Insert client(db.h, "INSERT INTO Clt_ClientInfo VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      Rng people(options.seed ^ 0x5EEDull);
      for (size_t i = 0; i < clients.size(); ++i) {
        const Client& c = clients[i];
        std::string link = PersonName(people), phone = Phone(people);
        client.Int(static_cast<int64_t>(i + 1)).Text(c.code).Text(c.fullName);
        if (c.nullNames) client.Null().Null().Null();
        else client.Text(c.shortName).Text(c.py).Text(c.allowPay);
        client.Text(c.type).Int(c.useFlag).Text(link).Text(phone).Run();
      }
    }

    const int64_t total = lines;
    {  // statements finalised before the indexes and the close
      Insert main(db.h, "INSERT INTO Tkt_TradeMain VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)");
      Insert detail(db.h, "INSERT INTO Tkt_TradeDetail VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
      int64_t detailId = 0, written = 0, nextReport = 0;
      for (size_t i = 0; i < trades.size(); ++i) {
        const Trade& t = trades[i];
        const int64_t tradeId = static_cast<int64_t>(i) + 1;
        const bool isWalkIn = t.client == walkIn;
        std::vector<Line> ls = MakeLines(t, options.seed, isWalkIn);
        int64_t count = 0;
        double sum = 0;
        for (const Line& l : ls)
          if (l.type[0] == '0' && (l.type[1] == '1' || l.type[1] == '2')) {
            count += l.count;
            sum += l.price * l.count;
          }
        std::string when = FormatTime(t.ms);
        char tradeNo[32];
        std::snprintf(tradeNo, sizeof tradeNo, "XS%.4s%.2s%.2s%07lld", when.c_str(), when.c_str() + 5, when.c_str() + 8,
                      static_cast<long long>(tradeId));
        main.Int(tradeId).Text(tradeNo).Text(when);
        if (t.client == kMissingClient) main.Text(kMissingClientCode).Text("02");
        else {
          const Client& c = clients[static_cast<size_t>(t.client)];
          main.Text(c.code);
          if (t.clientType < 0) main.Null();
          else main.Text(c.type);
        }
        if (t.area < 0) main.Null();
        else main.Text(kCities[static_cast<size_t>(t.area)].code);
        if (t.pay < 0) main.Null();
        else main.Text(kPayTypes[static_cast<size_t>(t.pay)].code);
        if (t.op < 0) main.Null();
        else main.Text(opCodes[static_cast<size_t>(t.op)]);
        if (t.guide == -1) main.Null();
        else if (t.guide == -2) main.Text(kMissingGuideCode);
        else main.Text(guides[static_cast<size_t>(t.guide)].code);
        if (t.sale < 0) main.Null();
        else main.Text(kSaleModels[static_cast<size_t>(t.sale)]);
        main.Int(count).Real(sum).Run();

        for (const Line& l : ls) {
          detail.Int(++detailId).Int(tradeId).Text(l.model).Text(l.kind).Real(l.price).Int(l.count).Real(l.price * l.count).Text(l.type).Run();
          ++written;
        }
        if (options.progress && written >= nextReport) {
          options.progress(written, total);
          nextReport = written + 65536;
        }
      }
    }
    db.Exec(kIndexes);
    db.Exec("ANALYZE");
    db.Exec("COMMIT");
    if (sqlite3_close(db.h) != SQLITE_OK) throw std::runtime_error("sample database: " + std::string(sqlite3_errmsg(db.h)));
    db.h = nullptr;
    // The file was written without syncs; make it durable before it takes
    // the place of the old one.
    int fd = ::open(tmp.c_str(), O_RDONLY);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) throw std::runtime_error("sample database: cannot sync " + tmp);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("sample database: cannot write " + path);
    if (options.progress) options.progress(total, total);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

}  // namespace sampledb
