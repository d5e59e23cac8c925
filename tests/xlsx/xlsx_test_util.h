// Helpers of the .xlsx tests: a small zip writer that can also lie (sizes,
// names, offsets), so that hostile archives are made byte by byte, and a
// minimal workbook around one sheet's XML.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace xlsx::testing {

// Builds .xlsx packages in memory for tests, from a list of entries to the bytes of a zip archive.
// MinimalBook supplies the entries around a sheet's XML, a test may alter them, and Zip feeds them
// through ZipWriter. The writer appends headers and data to one growing string and keeps a
// parallel list of directory records, which Finish writes behind the data, so entries have to be
// added before it is called. Header fields normally follow from the entry's data; those set in
// ZipItem override them without changing the data itself.
inline std::string Deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without zlib's header and checksum, which is
  // what zip method 8 holds.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound is the worst case for this input, so the single Z_FINISH call below can complete;
  // total_out then cuts the string to the bytes written.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct ZipItem {
  std::string name;
  std::string data;  // inflated
  bool deflate = true;
  // Lies told in the headers; unset: the truth.
  int64_t declaredSize = -1;
  // A method of 0xFFFF stands for unset: 8 or 0 is then taken from deflate. Another value changes
  // the headers alone, not how the data is packed.
  uint16_t method = 0xFFFF, flags = 0;
  int64_t localOffset = -1;  // in the central directory: another entry's header
};

class ZipWriter {
 public:
  // Adds an entry's local header and data; returns its offset.
  size_t Add(const ZipItem& item) {
    ZipItem it = item;
    const std::string packed = it.deflate ? Deflate(it.data) : it.data;
    if (it.method == 0xFFFF) it.method = it.deflate ? 8 : 0;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size())));
    // Negative means unset, so 0 is a lie that can be told: 5 bytes with declaredSize 0 claim size
    // 0 in both headers, while the packed size and checksum stay real.
    const uint32_t size = it.declaredSize >= 0 ? static_cast<uint32_t>(it.declaredSize) : static_cast<uint32_t>(it.data.size());
    const size_t at = out_.size();
    U32(0x04034b50), U16(20), U16(it.flags), U16(it.method), U16(0), U16(0x21), U32(crc);
    // The fixed part of a local header is 30 bytes and the name follows it: for xl/workbook.xml,
    // 15 characters, the data starts at at + 45.
    U32(static_cast<uint32_t>(packed.size())), U32(size), U16(static_cast<uint16_t>(it.name.size())), U16(0);
    out_ += it.name;
    out_ += packed;
    // localOffset redirects just the directory record; Add still returns the real position, which
    // a test can pass on as another entry's localOffset.
    Central c{it, crc, static_cast<uint32_t>(packed.size()), size, it.localOffset >= 0 ? static_cast<uint32_t>(it.localOffset) : static_cast<uint32_t>(at)};
    central_.push_back(c);
    return at;
  }
  // A central directory record for a local header written before.
  void AddCentralOnly(ZipItem item, size_t localOffset, uint32_t packedSize, uint32_t size, uint32_t crc) {
    if (item.method == 0xFFFF) item.method = item.deflate ? 8 : 0;
    central_.push_back({item, crc, packedSize, size, static_cast<uint32_t>(localOffset)});
  }
  std::string Finish() {
    const size_t cd = out_.size();
    for (const Central& c : central_) {
      U32(0x02014b50), U16(20), U16(20), U16(c.item.flags), U16(c.item.method), U16(0), U16(0x21), U32(c.crc);
      U32(c.packed), U32(c.size), U16(static_cast<uint16_t>(c.item.name.size())), U16(0), U16(0), U16(0), U16(0), U32(0);
      U32(c.local);
      out_ += c.item.name;
    }
    // Measured before the end record is appended, which the directory's size must not include.
    const size_t cdSize = out_.size() - cd;
    U32(0x06054b50), U16(0), U16(0), U16(static_cast<uint16_t>(central_.size())), U16(static_cast<uint16_t>(central_.size()));
    U32(static_cast<uint32_t>(cdSize)), U32(static_cast<uint32_t>(cd)), U16(0);
    return out_;
  }

 private:
  struct Central {
    ZipItem item;
    uint32_t crc, packed, size, local;
  };
  // Zip fields are little-endian: U32(0x04034b50) emits the bytes 50 4B 03 04.
  void U16(uint16_t v) { out_.push_back(static_cast<char>(v & 0xFF)), out_.push_back(static_cast<char>(v >> 8)); }
  void U32(uint32_t v) { U16(static_cast<uint16_t>(v & 0xFFFF)), U16(static_cast<uint16_t>(v >> 16)); }
  std::string out_;
  std::vector<Central> central_;
};

inline const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline std::string WorkbookXml(const std::string& sheets = "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRelNs +
         "\"><sheets>" + sheets + "</sheets></workbook>";
}

inline std::string SheetXml(const std::string& rows, const std::string& after = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMain + "\"><sheetData>" + rows +
         "</sheetData>" + after + "</worksheet>";
}

// The entries of a one-sheet workbook; callers change or add to them.
inline std::vector<ZipItem> MinimalBook(const std::string& sheet, const std::string& strings = "") {
  std::vector<ZipItem> items = {
      {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", WorkbookXml()},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
       "</Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
  };
  // The relationship rId2 is listed even without strings; only the part it points to is left out.
  if (!strings.empty())
    items.push_back({"xl/sharedStrings.xml", std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMain + "\">" + strings + "</sst>"});
  return items;
}

inline std::string Zip(const std::vector<ZipItem>& items) {
  ZipWriter w;
  for (const auto& i : items) w.Add(i);
  return w.Finish();
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps newline bytes inside the archive from being translated on Windows.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace xlsx::testing
