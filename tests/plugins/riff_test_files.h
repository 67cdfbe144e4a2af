// Builders of the RIFF files the fmt_riff tests need beside the committed samples: animated
// cursors, RIFF MIDI and CorelDRAW drawings, from their public layouts; and the samples' list.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace rifftest {

inline void PutU16(std::vector<uint8_t>* v, uint32_t x) {
  v->push_back(static_cast<uint8_t>(x));
  v->push_back(static_cast<uint8_t>(x >> 8));
}
inline void PutU32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A chunk: identifier, little-endian size, data, a pad byte after odd data.
inline std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> c(id, id + 4);
  PutU32(&c, static_cast<uint32_t>(data.size()));
  c.insert(c.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) c.push_back(0);
  return c;
}

// A "RIFF" chunk of the form with the given chunks.
inline std::vector<uint8_t> RiffChunk(const char* form, const std::vector<uint8_t>& chunks) {
  std::vector<uint8_t> body(form, form + 4);
  body.insert(body.end(), chunks.begin(), chunks.end());
  return Chunk("RIFF", body);
}

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An animated cursor: "anih" header (36 bytes), then a "fram" list of two icons of one
// 2 x 2 32-bit bitmap each.
inline std::vector<uint8_t> MakeAni() {
  std::vector<uint8_t> anih;
  for (uint32_t v : {36u, 2u, 2u, 0u, 0u, 0u, 0u, 10u, 1u}) PutU32(&anih, v);  // cbSize .. flags (icons)
  auto icon = [](uint8_t shade) {
    std::vector<uint8_t> ico;
    PutU16(&ico, 0);
    PutU16(&ico, 2);  // cursor
    PutU16(&ico, 1);
    ico.insert(ico.end(), {2, 2, 0, 0});
    PutU16(&ico, 0);
    PutU16(&ico, 0);            // hotspot
    PutU32(&ico, 40 + 16 + 8);  // bitmap bytes: header, 4 pixels, mask rows
    PutU32(&ico, 22);           // at 22
    for (uint32_t v : {40u, 2u, 4u}) PutU32(&ico, v);
    PutU16(&ico, 1);
    PutU16(&ico, 32);
    for (int i = 0; i < 6; ++i) PutU32(&ico, 0);
    for (int i = 0; i < 4; ++i) ico.insert(ico.end(), {shade, shade, shade, 0xFF});
    ico.insert(ico.end(), 8, 0);
    return ico;
  };
  std::vector<uint8_t> frames = {'f', 'r', 'a', 'm'};
  const auto a = Chunk("icon", icon(0x20));
  const auto b = Chunk("icon", icon(0xE0));
  frames.insert(frames.end(), a.begin(), a.end());
  frames.insert(frames.end(), b.begin(), b.end());
  return RiffChunk("ACON", Join({Chunk("anih", anih), Chunk("LIST", frames)}));
}

// RIFF MIDI: a "data" chunk holding a standard MIDI file of one track with one note.
inline std::vector<uint8_t> MakeRmid() {
  std::vector<uint8_t> smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
  const std::vector<uint8_t> track = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  smf.insert(smf.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())});
  smf.insert(smf.end(), track.begin(), track.end());
  return RiffChunk("RMID", Chunk("data", smf));
}

// A 4 x 2 DIB of 8 bits a pixel with a two-colour palette (blue 0, red 1): bottom row blue,
// blue, red, red; top row red, red, blue, blue. coloursUsed is written to biClrUsed; with 0
// the palette is written whole (256 entries), as a DIB without biClrUsed must hold it.
inline std::vector<uint8_t> MakeDib8(uint32_t coloursUsed) {
  std::vector<uint8_t> dib;
  for (uint32_t v : {40u, 4u, 2u}) PutU32(&dib, v);
  PutU16(&dib, 1);
  PutU16(&dib, 8);
  for (uint32_t v : {0u, 8u, 2835u, 2835u, coloursUsed, 0u}) PutU32(&dib, v);
  const uint32_t entries = coloursUsed == 0 ? 256 : coloursUsed;
  for (uint32_t i = 0; i < entries; ++i) {
    if (i == 0)
      dib.insert(dib.end(), {0xFF, 0x00, 0x00, 0x00});  // blue
    else if (i == 1)
      dib.insert(dib.end(), {0x00, 0x00, 0xFF, 0x00});  // red
    else
      dib.insert(dib.end(), {0x80, 0x80, 0x80, 0x00});
  }
  dib.insert(dib.end(), {0, 0, 1, 1});  // bottom row
  dib.insert(dib.end(), {1, 1, 0, 0});  // top row
  return dib;
}

// A 2 x 2 DIB of the given bit count, red at the top left and blue elsewhere. Up to 8 bits a
// pixel the palette holds coloursUsed entries (all 2^bits when 0; blue 0, red 1); 16 bits are
// 5-5-5, 32 bits carry colour masks (BI_BITFIELDS) when masks is set.
inline std::vector<uint8_t> MakeDib(uint16_t bits, uint32_t coloursUsed, bool masks = false) {
  std::vector<uint8_t> dib;
  for (uint32_t v : {40u, 2u, 2u}) PutU32(&dib, v);
  PutU16(&dib, 1);
  PutU16(&dib, bits);
  for (uint32_t v : {masks ? 3u : 0u, 0u, 2835u, 2835u, coloursUsed, 0u}) PutU32(&dib, v);
  if (masks) {
    for (uint32_t v : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) PutU32(&dib, v);
  }
  if (bits <= 8) {
    const uint32_t entries = coloursUsed == 0 ? (1u << bits) : coloursUsed;
    for (uint32_t i = 0; i < entries; ++i) {
      if (i == 1)
        dib.insert(dib.end(), {0x00, 0x00, 0xFF, 0x00});
      else
        dib.insert(dib.end(), {0xFF, 0x00, 0x00, 0x00});
    }
  }
  // Rows bottom first, each padded to 4 bytes.
  for (int row = 0; row < 2; ++row) {
    const bool top = row == 1;
    std::vector<uint8_t> r;
    switch (bits) {
      case 1:
        r = {static_cast<uint8_t>(top ? 0x80 : 0x00)};
        break;
      case 4:
        r = {static_cast<uint8_t>(top ? 0x10 : 0x00)};
        break;
      case 8:
        r = {static_cast<uint8_t>(top ? 1 : 0), 0};
        break;
      case 16:
        r = {0x1F, 0x00, 0x1F, 0x00};
        if (top) r[0] = 0x00, r[1] = 0x7C;
        break;
      case 24:
        r = {0xFF, 0, 0, 0xFF, 0, 0};
        if (top) r[0] = 0, r[2] = 0xFF;
        break;
      default:
        r = {0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF};
        if (top) r[0] = 0, r[2] = 0xFF;
        break;
    }
    r.resize((r.size() + 3) / 4 * 4, 0);
    dib.insert(dib.end(), r.begin(), r.end());
  }
  return dib;
}

// A RIFF CorelDRAW drawing: "vrsn" (2 bytes), a "LIST" of document data, "DISP" (four bytes:
// 2, a DIB; then the DIB), and a "LIST" of page data behind it; with pageData false the
// drawing ends with DISP.
inline std::vector<uint8_t> MakeCorelRiff(const std::vector<uint8_t>& dib, bool pageData = true) {
  std::vector<uint8_t> disp = {2, 0, 0, 0};
  disp.insert(disp.end(), dib.begin(), dib.end());
  std::vector<uint8_t> list = {'d', 'o', 'c', ' '};
  list.insert(list.end(), 30, 0x42);
  std::vector<uint8_t> page = {'p', 'a', 'g', 'e'};
  page.insert(page.end(), 24, 0x43);
  return RiffChunk("CDR9", Join({Chunk("vrsn", {0x84, 0x03}), Chunk("LIST", list), Chunk("DISP", disp),
                                 pageData ? Chunk("LIST", page) : std::vector<uint8_t>()}));
}

// name -> size of the committed samples, from their list (riff_samples.tsv).
inline std::map<std::string, uint64_t> SampleSizes() {
  std::map<std::string, uint64_t> sizes;
  std::ifstream in(qxtest::FixturePath("plugins/riff_samples.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string name;
    uint64_t size = 0;
    f >> name >> size;
    sizes[name] = size;
  }
  return sizes;
}

}  // namespace rifftest
