// The RTF reading framework's interfaces: where the bytes come from (format::source), where
// messages go (format::observer), and the output (format::processor with its font, colour
// and attribute parts). The reading core (RtfParser.cpp) reports everything it understands
// through the operation tables these classes bind; a processor decides what reaches the
// output. RtfText.h holds the one processor the text plug-in uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace format {

// Owns one operation table: plain function addresses and a pointer back to the object, so
// that the reading core calls plain functions only. The derived class fills it on first use.
template <class Table>
class bridge {
 public:
  virtual ~bridge() = default;
  const Table* GetTable() {
    if (!m_pTable) {
      m_pTable = std::make_unique<Table>();
      m_pTable->self = this;
      Fill(m_pTable.get());
    }
    return m_pTable.get();
  }

 protected:
  virtual void Fill(Table* table) = 0;

 private:
  std::unique_ptr<Table> m_pTable;
};

// ---- Source ----

struct source_table {
  void* self = nullptr;
  // Up to n bytes into buffer; how many came (0 at the end).
  size_t (*read)(void* self, uint8_t* buffer, size_t n) = nullptr;
};

class source {
 public:
  virtual ~source() = default;
  virtual size_t Read(uint8_t* buffer, size_t n) = 0;
};

// ---- Messages ----

struct observer_table {
  void* self = nullptr;
  void (*debug)(void* self, const char* text) = nullptr;
  void (*warning)(void* self, const char* text) = nullptr;
  void (*error)(void* self, const char* text) = nullptr;
};

class observer {
 public:
  virtual ~observer() = default;
  virtual void Debug(const char* text) = 0;
  virtual void Warning(const char* text) = 0;
  virtual void Error(const char* text) = 0;
};

// ---- Output ----

class fonts {
 public:
  virtual ~fonts() = default;
  virtual void DefineFont(int32_t number, const std::string& name, int32_t charset) = 0;
};

class colors {
 public:
  virtual ~colors() = default;
  virtual void DefineColor(int32_t red, int32_t green, int32_t blue) = 0;
};

class attributes {
 public:
  virtual ~attributes() = default;
  virtual void BeginAttribute(int32_t code, int32_t value) = 0;
  virtual void EndAttribute(int32_t code) = 0;
  virtual void BeginAttributeGroup() = 0;
  virtual void EndAttributeGroup() = 0;
  virtual void EndAllAttributes() = 0;
  virtual void EndAttributeList(const int32_t* codes, size_t count) = 0;
  virtual void SelectStyle(int32_t kind, int32_t number) = 0;
};

// What a picture is, as the core has read it so far.
struct picture_info {
  int32_t Kind = 5;  // 1 Windows metafile, 2 Macintosh PICT, 3 OS/2 metafile, 5 default, 6 JPEG, 7 PNG
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  std::string MappingMode;
};

// Where the bytes of a picture go.
class picture_sink {
 public:
  virtual ~picture_sink() = default;
  virtual void Write(const uint8_t* bytes, size_t n) = 0;
};

struct processor_table {
  void* self = nullptr;
  void (*SetCharset)(void*, int32_t) = nullptr;
  void (*SetCodePage)(void*, int32_t) = nullptr;
  void (*BeginDocument)(void*) = nullptr;
  void (*EndDocument)(void*) = nullptr;
  void (*SetTitle)(void*, const std::string&) = nullptr;
  void (*SetKeywords)(void*, const std::string&) = nullptr;
  void (*SetAuthor)(void*, const std::string&) = nullptr;
  void (*SetDocumentStatistic)(void*, int32_t, int32_t) = nullptr;
  void (*WriteText)(void*, const std::string&) = nullptr;
  void (*WriteSpace)(void*) = nullptr;
  int32_t (*WriteUnicodeChar)(void*, int32_t) = nullptr;
  void (*WriteHyperlink)(void*, const std::string&) = nullptr;
  void (*SetHyperlinkBase)(void*, const std::string&) = nullptr;
  void (*WriteSpecialChar)(void*, int32_t) = nullptr;
  void (*BeginTable)(void*) = nullptr;
  void (*EndTable)(void*) = nullptr;
  void (*BeginCell)(void*) = nullptr;
  void (*EndCell)(void*) = nullptr;
  void (*BeginRow)(void*) = nullptr;
  void (*EndRow)(void*) = nullptr;
  picture_sink* (*BeginPicture)(void*, const picture_info&) = nullptr;
  void (*EndPicture)(void*, picture_sink*) = nullptr;
  // The font, colour and attribute parts.
  void (*DefineFont)(void*, int32_t, const std::string&, int32_t) = nullptr;
  void (*DefineColor)(void*, int32_t, int32_t, int32_t) = nullptr;
  void (*BeginAttribute)(void*, int32_t, int32_t) = nullptr;
  void (*EndAttribute)(void*, int32_t) = nullptr;
  void (*BeginAttributeGroup)(void*) = nullptr;
  void (*EndAttributeGroup)(void*) = nullptr;
  void (*EndAllAttributes)(void*) = nullptr;
  void (*EndAttributeList)(void*, const int32_t*, size_t) = nullptr;
  void (*SelectStyle)(void*, int32_t, int32_t) = nullptr;
};

// The output interface. Every operation does nothing unless a processor overrides it.
class processor : public bridge<processor_table>,
                  public virtual fonts,
                  public virtual colors,
                  public virtual attributes {
 public:
  ~processor() override = default;
  // Fills the operation table (the table's trampolines call the virtual operations).
  const processor_table* BindOperations() { return GetTable(); }

  virtual void SetCharset(int32_t) {}
  virtual void SetCodePage(int32_t) {}
  virtual void BeginDocument() {}
  virtual void EndDocument() {}
  virtual void SetTitle(const std::string&) {}
  virtual void SetKeywords(const std::string&) {}
  virtual void SetAuthor(const std::string&) {}
  // kind 0 pages, 1 words, 2 characters.
  virtual void SetDocumentStatistic(int32_t, int32_t) {}
  virtual void WriteText(const std::string&) {}
  virtual void WriteSpace() {}
  // Nonzero: the fallback text after the escape is to be dropped.
  virtual int32_t WriteUnicodeChar(int32_t) { return 0; }
  virtual void WriteHyperlink(const std::string&) {}
  virtual void SetHyperlinkBase(const std::string&) {}
  virtual void WriteSpecialChar(int32_t) {}
  virtual void BeginTable() {}
  virtual void EndTable() {}
  virtual void BeginCell() {}
  virtual void EndCell() {}
  virtual void BeginRow() {}
  virtual void EndRow() {}
  virtual picture_sink* BeginPicture(const picture_info&) { return nullptr; }
  virtual void EndPicture(picture_sink*) {}

  // The font, colour and attribute operations come from the derived processor
  // (utils::fonts_stack, utils::attributes_stack or its own).

 protected:
  void Fill(processor_table* table) override;
};

namespace utils {

// Reads blocks from an input stream.
class stream_source : public source, public bridge<source_table> {
 public:
  explicit stream_source(std::istream& stream) : m_stream(stream) {}
  size_t Read(uint8_t* buffer, size_t n) override;
  const source_table* BindOperations() { return GetTable(); }

 protected:
  void Fill(source_table* table) override;

 private:
  std::istream& m_stream;
};

// Writes each message with its level in front and an end of line to a stream (the standard
// error stream in the plug-in).
class stream_logger : public observer, public bridge<observer_table> {
 public:
  explicit stream_logger(std::ostream& stream) : m_stream(stream) {}
  void Debug(const char* text) override;
  void Warning(const char* text) override;
  void Error(const char* text) override;
  const observer_table* BindOperations() { return GetTable(); }

 protected:
  void Fill(observer_table* table) override;

 private:
  std::ostream& m_stream;
};

// Font number -> font name.
class fonts_stack : public virtual fonts {
 public:
  void DefineFont(int32_t number, const std::string& name, int32_t charset) override;
  const std::map<int32_t, std::string>& Fonts() const { return m_mapFonts; }

 private:
  std::map<int32_t, std::string> m_mapFonts;
};

// Per group level, the (attribute, value) pairs in force.
class attributes_stack : public virtual attributes {
 public:
  void BeginAttribute(int32_t code, int32_t value) override;
  void EndAttribute(int32_t code) override;
  void BeginAttributeGroup() override;
  void EndAttributeGroup() override;
  void EndAllAttributes() override;
  void EndAttributeList(const int32_t* codes, size_t count) override;
  void SelectStyle(int32_t, int32_t) override {}

 protected:
  // What the pairs turn into; the text processor ignores both.
  virtual void OnAttributeBegun(int32_t, int32_t) {}
  virtual void OnAttributeEnded(int32_t) {}

 private:
  std::vector<std::vector<std::pair<int32_t, int32_t>>> m_vecLevels{1};
};

}  // namespace utils
}  // namespace format
