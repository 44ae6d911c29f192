// The RIFF check: real WAV, RF64, AVI and WebP files are valid, cut or
// lengthened copies corrupted; and the rules of the chunk chains and of
// each form, one field changed at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "finders/kinds.h"
#include "finders/riff/pcm_look.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

CarveStatus judge(const Bytes& b) { return riff_verdict(view(b)); }

// Noise written over the samples of a WAV leaves every chunk whole, and
// over a WebP's bitstream it decodes to other pixels; over the middle of
// these small AVIs it falls on chunk headers of movi or on the index.
TEST(RiffCheck, RealFilesAreValidAndTheirDamagedCopiesCorrupted) {
  const struct {
    const char* name;
    bool noise_over_middle_shows;
  } files[] = {
      {"tone.wav", false},          {"odd.wav", false},
      {"tone_rf64.wav", false},     {"mjpeg.avi", true},
      {"mpeg4_pcm.avi", true},      {"plasma_lossless.webp", false},
      {"plasma_lossy.webp", false}, {"plasma_alpha.webp", false},
      {"animated.webp", true},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    expect_whole_valid_and_damage_shown(data_file(f.name),
                                        f.noise_over_middle_shows, judge);
  }
}

// ---- Files built in code ------------------------------------------------

Bytes chunk(std::string_view id, const Bytes& data) {
  Bytes b = text(id);
  put_le(b, 4, data.size(), 4);
  b = b + data;
  if (data.size() % 2 == 1) b.push_back(0);
  return b;
}

Bytes list(std::string_view type, const Bytes& chunks) {
  return chunk("LIST", text(type) + chunks);
}

Bytes riff(std::string_view form, const Bytes& chunks) {
  Bytes b = text("RIFF");
  put_le(b, 4, 4 + chunks.size(), 4);
  return b + text(form) + chunks;
}

// A format chunk of `channels` channels and `block_align` bytes a block.
Bytes fmt(uint16_t channels = 1, uint16_t block_align = 2) {
  Bytes d = filled(16);
  put_le(d, 0, 1, 2);  // PCM
  put_le(d, 2, channels, 2);
  put_le(d, 4, 8000, 4);
  put_le(d, 8, 8000 * block_align, 4);
  put_le(d, 12, block_align, 2);
  put_le(d, 14, 16, 2);
  return chunk("fmt ", d);
}

Bytes data(uint64_t n) { return chunk("data", filled(n, 0x11)); }

Bytes nested(int depth) {
  Bytes inner = chunk("INAM", text("x"));
  for (int i = 0; i < depth; ++i) inner = list("INFO", inner);
  return inner;
}

// A sound file whose chunks stay whole while one cluster of its samples is
// another's bytes, as a fragmented or overwritten copy has it: noise, a
// photo's compressed data and text do not look like sound; silence and
// another recording's sound do, and stay valid.
TEST(RiffCheck, WaveSamplesThatAreNoSoundAreCorrupted) {
  const Bytes photo = data_file("plasma_lossy.webp");
  const std::string line =
      "GNU GENERAL PUBLIC LICENSE. Version 3, 29 June 2007. Everyone is "
      "permitted to copy and distribute verbatim copies of this license "
      "document, but changing it is not allowed.\n";
  const Bytes text(line.begin(), line.end());
  auto filled = [](const Bytes& with) {
    Bytes cluster;
    while (cluster.size() < 4096)
      cluster.insert(cluster.end(), with.begin(), with.end());
    cluster.resize(4096);
    return cluster;
  };
  const Bytes other = data_file("tone_rf64.wav");
  const struct {
    const char* name;
    Bytes cluster;
    CarveStatus verdict;
  } gaps[] = {
      {"noise", noise(4096, 3), CarveStatus::corrupted},
      {"compressed data", filled(Bytes(photo.begin() + 100, photo.end())),
       CarveStatus::corrupted},
      {"text", filled(text), CarveStatus::corrupted},
      {"silence", Bytes(4096, 0), CarveStatus::valid},
      {"another recording", Bytes(other.begin() + 4096, other.begin() + 8192),
       CarveStatus::valid},
  };
  // 16-bit mono, and 24-bit stereo in RF64.
  for (const char* name : {"tone.wav", "tone_rf64.wav"}) {
    const Bytes file = data_file(name);
    ASSERT_GE(file.size(), 8192u + 4096u);
    for (const auto& gap : gaps) {
      SCOPED_TRACE(std::string(name) + ", " + gap.name);
      Bytes damaged = file;
      std::copy(gap.cluster.begin(), gap.cluster.end(), damaged.begin() + 8192);
      EXPECT_EQ(judge(damaged), gap.verdict);
    }
  }
}

// Sound of many shapes looks like sound: tones up to near half the sample
// rate, square waves of a low note, chords, quiet noise.
TEST(PcmLook, SoundOfManyShapesLooksLikeSound) {
  constexpr double PI = 3.141592653589793;
  auto wave16 = [](auto sample) {
    Bytes b;
    for (int i = 0; i < 32768; ++i) {
      const int16_t v = static_cast<int16_t>(32000 * sample(i));
      b.push_back(static_cast<uint8_t>(v & 0xFF));
      b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return b;
  };
  std::mt19937 rng(5);
  std::normal_distribution<double> gauss(0, 0.1);
  const struct {
    const char* name;
    Bytes samples;
  } sounds[] = {
      {"tone at 0.45 of the rate",
       wave16([&](int i) { return std::sin(2 * PI * 0.45 * i); })},
      {"tone at 0.2 of the rate",
       wave16([&](int i) { return std::sin(2 * PI * 0.2 * i); })},
      {"square wave of 30 Hz at 48 kHz", wave16([&](int i) {
         return std::sin(2 * PI * 30 * i / 48000) > 0 ? 0.9 : -0.9;
       })},
      {"chord", wave16([&](int i) {
         return 0.5 * std::sin(2 * PI * 220 * i / 44100) +
                0.3 * std::sin(2 * PI * 440 * i / 44100) +
                0.15 * std::sin(2 * PI * 1320 * i / 44100);
       })},
      {"quiet noise",
       wave16([&](int) { return std::clamp(gauss(rng), -1.0, 1.0); })},
  };
  for (const auto& s : sounds) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(pcm_looks_like_sound(view(s.samples), 44, {1, 16, 2}));
  }
  EXPECT_FALSE(pcm_looks_like_sound(view(noise(32768, 9)), 44, {1, 16, 2}));
}

TEST(RiffCheck, WaveChainsAndFormat) {
  Bytes no_pad = riff("WAVE", fmt(1, 1) + data(3));
  no_pad.pop_back();  // the pad byte of the last chunk
  put_le(no_pad, 4, no_pad.size() - 8, 4);
  Bytes lying_fmt = riff("WAVE", fmt() + data(8));
  put_le(lying_fmt, 16, 100, 4);  // fmt's size runs over data
  Bytes unprintable =
      riff("WAVE", fmt() + chunk("da\x01a", filled(2)) + data(8));
  const struct {
    const char* name;
    Bytes file;
    CarveStatus want;
  } cases[] = {
      {"fmt and data", riff("WAVE", fmt() + data(8)), CarveStatus::valid},
      {"chunks between and after",
       riff("WAVE", chunk("JUNK", filled(28)) + fmt() +
                        chunk("fact", filled(4)) + data(8) + nested(1)),
       CarveStatus::valid},
      {"an odd chunk padded", riff("WAVE", fmt(1, 1) + data(3) + nested(1)),
       CarveStatus::valid},
      {"the last chunk's pad byte missing", no_pad, CarveStatus::valid},
      {"a pad byte missing before another chunk",
       riff("WAVE", fmt(1, 1) + truncated(data(3), 11) + nested(1)),
       CarveStatus::corrupted},
      {"data before fmt", riff("WAVE", data(8) + fmt()),
       CarveStatus::corrupted},
      {"no data", riff("WAVE", fmt()), CarveStatus::corrupted},
      {"two data chunks", riff("WAVE", fmt() + data(8) + data(8)),
       CarveStatus::corrupted},
      {"two fmt chunks", riff("WAVE", fmt() + fmt() + data(8)),
       CarveStatus::corrupted},
      {"data of half a block", riff("WAVE", fmt(2, 4) + data(6)),
       CarveStatus::corrupted},
      {"a block align of 0", riff("WAVE", fmt(1, 0) + data(8)),
       CarveStatus::corrupted},
      {"no channels", riff("WAVE", fmt(0, 2) + data(8)),
       CarveStatus::corrupted},
      {"fmt of 14 bytes",
       riff("WAVE", chunk("fmt ", truncated(fmt(), 22)) + data(8)),
       CarveStatus::corrupted},
      {"a chunk size past the next chunk", lying_fmt, CarveStatus::corrupted},
      {"an unprintable chunk id", unprintable, CarveStatus::corrupted},
      {"lists nested 16 deep", riff("WAVE", fmt() + data(8) + nested(16)),
       CarveStatus::valid},
      {"lists nested 17 deep", riff("WAVE", fmt() + data(8) + nested(17)),
       CarveStatus::corrupted},
      {"a list's chain short of its end",
       riff("WAVE", fmt() + data(8) +
                        list("INFO", chunk("INAM", text("ab")) + filled(4))),
       CarveStatus::corrupted},
      {"an unknown form", riff("AIFF", fmt() + data(8)),
       CarveStatus::corrupted},
      {"RIFF alone", text("RIFF"), CarveStatus::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.file), c.want);
  }
}

// An AVI of one video frame: the header list, movi with the frame and,
// with `index`, an idx1 entry naming it (offset from movi's list type).
Bytes avi_parts(bool index = true, uint32_t entry_size = 5,
                uint32_t entry_offset = 4) {
  Bytes hdrl = list("hdrl", chunk("avih", filled(56)) +
                                list("strl", chunk("strh", filled(56))));
  Bytes movi = list("movi", chunk("00dc", text("frame")));
  Bytes idx1 = text("00dc");
  put_le(idx1, 4, 0x10, 4);  // AVIIF_KEYFRAME
  put_le(idx1, 8, entry_offset, 4);
  put_le(idx1, 12, entry_size, 4);
  return hdrl + movi + (index ? chunk("idx1", idx1) : Bytes{});
}

Bytes avix(const Bytes& frame_data) {
  return riff("AVIX", list("movi", chunk("01wb", frame_data)));
}

TEST(RiffCheck, AviHeaderListMovieAndIndex) {
  const Bytes avi = riff("AVI ", avi_parts());
  // The first chunk of movi lies behind the file header (12), hdrl (152)
  // and movi's header and list type (12): 176 bytes from the file's start.
  const Bytes from_file_start = riff("AVI ", avi_parts(true, 5, 176));
  Bytes broken_avix = avi + avix(filled(4));
  put_le(broken_avix, avi.size() + 4, 100, 4);
  const struct {
    const char* name;
    Bytes file;
    CarveStatus want;
  } cases[] = {
      {"hdrl, movi and idx1", avi, CarveStatus::valid},
      {"no index", riff("AVI ", avi_parts(false)), CarveStatus::valid},
      {"index offsets from the file's start", from_file_start,
       CarveStatus::valid},
      {"an index entry of the wrong size", riff("AVI ", avi_parts(true, 6)),
       CarveStatus::corrupted},
      {"an index entry off its chunk", riff("AVI ", avi_parts(true, 5, 6)),
       CarveStatus::corrupted},
      {"an index before movi",
       riff("AVI ", list("hdrl", chunk("avih", filled(56))) +
                        chunk("idx1", filled(16)) +
                        list("movi", chunk("00dc", text("frame")))),
       CarveStatus::corrupted},
      {"hdrl not first", riff("AVI ", chunk("JUNK", filled(4)) + avi_parts()),
       CarveStatus::corrupted},
      {"no movi", riff("AVI ", list("hdrl", chunk("avih", filled(56)))),
       CarveStatus::corrupted},
      {"hdrl without avih",
       riff("AVI ", list("hdrl", chunk("strh", filled(56))) +
                        list("movi", chunk("00dc", text("frame")))),
       CarveStatus::corrupted},
      {"OpenDML parts behind", avi + avix(filled(6)) + avix(filled(3)),
       CarveStatus::valid},
      {"an AVIX part of a wrong size", broken_avix, CarveStatus::corrupted},
      {"an AVIX part without movi",
       avi + riff("AVIX", chunk("JUNK", filled(4))), CarveStatus::corrupted},
      {"a RIFF of another form behind", avi + riff("WAVE", fmt() + data(8)),
       CarveStatus::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.file), c.want);
  }
}

// RF64 of `data_size` bytes of data (the field FFFFFFFF) and a ds64 table
// of `table` entries; the ds64 RIFF size off by `skew`.
Bytes rf64(uint64_t data_size, Bytes table = {}, int64_t skew = 0) {
  Bytes ds64 = filled(28) + table;
  put_le(ds64, 24, table.size() / 12, 4);
  Bytes sound = text("data");
  put_le(sound, 4, 0xFFFFFFFF, 4);
  sound = sound + filled(data_size, 0x22);
  const Bytes chunks = chunk("ds64", ds64) + fmt() + sound;
  Bytes b = text("RF64");
  put_le(b, 4, 0xFFFFFFFF, 4);
  b = b + text("WAVE") + chunks;
  put_le(b, 20, 4 + chunks.size() + skew, 8);  // RIFF size
  put_le(b, 28, data_size, 8);
  return b;
}

TEST(RiffCheck, Rf64SizesComeFromDs64) {
  Bytes big_junk = rf64(8);
  Bytes junk = text("JUNK");
  put_le(junk, 4, 0xFFFFFFFF, 4);
  big_junk = big_junk + junk + filled(6);
  put_le(big_junk, 20, big_junk.size() - 8, 8);
  Bytes entry = text("JUNK");
  put_le(entry, 4, 6, 8);
  Bytes with_table = rf64(8, entry) + junk + filled(6);
  put_le(with_table, 20, with_table.size() - 8, 8);
  const struct {
    const char* name;
    Bytes file;
    CarveStatus want;
  } cases[] = {
      {"data sized by ds64", rf64(8), CarveStatus::valid},
      {"a RIFF size one short", rf64(8, {}, -1), CarveStatus::corrupted},
      {"a RIFF size one over", rf64(8, {}, 1), CarveStatus::corrupted},
      {"data of half a block", rf64(7), CarveStatus::corrupted},
      {"a chunk of unstated size missing from the table", big_junk,
       CarveStatus::corrupted},
      {"a chunk sized by the table", with_table, CarveStatus::valid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.file), c.want);
  }
}

TEST(RiffCheck, WebpChainsAroundTheImage) {
  const Bytes lossy = data_file("plasma_lossy.webp");
  const Bytes image = Bytes(lossy.begin() + 12, lossy.end());  // its VP8
  // A lossless image's header: 0x2F, then 14 bits each of width - 1 and
  // height - 1.
  auto lossless = [](uint32_t side) {
    Bytes b = bytes({0x2F});
    put_le(b, 1, (side - 1) | (side - 1) << 14, 4);
    return chunk("VP8L", b + noise(100, 5));
  };
  const struct {
    const char* name;
    Bytes file;
    CarveStatus want;
  } cases[] = {
      {"the image chunk alone", riff("WEBP", image), CarveStatus::valid},
      {"a chunk behind a simple file's image",
       riff("WEBP", image + chunk("EXIF", filled(4))), CarveStatus::corrupted},
      {"another chunk first", riff("WEBP", chunk("EXIF", filled(4)) + image),
       CarveStatus::corrupted},
      {"lossless, 8192 x 8192: decoded", riff("WEBP", lossless(8192)),
       CarveStatus::corrupted},
      {"lossless, 8193 x 8193: too large to decode",
       riff("WEBP", lossless(8193)), CarveStatus::uncertain},
      {"an image chunk of noise", riff("WEBP", chunk("VP8 ", noise(1000, 3))),
       CarveStatus::corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.file), c.want);
  }
}

}  // namespace
}  // namespace salvik
