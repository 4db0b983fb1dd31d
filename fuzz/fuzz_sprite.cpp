// Fuzz target: the sprite chunk reader on a data file built around it. Every
// "SPRT" chunk of the input is read into the sprite table; each sprite that
// loads is then walked the way the rest of the engine reads it: every byte of
// every frame's mask, every frame's page entry, the boxes and the mask and
// box operations. Each sprite's own sequence is read too, with the runtime
// world its objects need.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DataFile/DataFile_GameFile.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Sprite/Sprite_Class.h"
#include "fuzz/FuzzSupport.h"

namespace {
bool s_verbose = false;

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Reads what the collision code and the draws read of one sprite.
uint32_t Walk(CSprite* s) {
  uint32_t sum = 0;
  const int32_t frames = s->m_numb < 64 ? s->m_numb : 64;
  const uint64_t maskSize = static_cast<uint64_t>(s->m_height) * ((static_cast<uint64_t>(s->m_width) + 7) / 8);
  for (int32_t f = -1; f <= frames; ++f) {
    if (const uint8_t* mask = s->GetFrameMask(f)) {
      for (uint64_t i = 0; i < maskSize && i < (1u << 16); ++i) sum += mask[i];
    }
    sum += static_cast<uint32_t>(SpritePageEntry_Read(s->GetFramePageEntry(f)).texture);
    sum += Bits(s->GetFrameTrimRect(f).right);
  }
  const SpriteBox box = s->GetBoundingBox(-1.5f, 2.0f);
  sum += Bits(box.left) + Bits(box.bottom);
  s->SetBoundingBoxMode(static_cast<int32_t>((static_cast<uint32_t>(s->m_bboxMode) + 1) % 3));
  s->SetCollisionMask(true, SPRITE_BBOX_AUTOMATIC, SpriteBox{0, 0, 4, 4}, SPRITE_MASK_ELLIPSE, 0);
  s->BuildPreciseMasks();
  return sum;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_verbose = std::getenv("CORVID_FUZZ_VERBOSE") != nullptr;
  if (!s_verbose) fuzzsupport::QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::RuntimeWorld world;
  Sequences_StaticInit();
  GameImage image;
  GameFileError error;
  if (!image.LoadBytes(data, size, "fuzz.win", &error)) return 0;
  GameChunkWalker walker(image);
  GameChunk chunk;
  uint32_t sum = 0;
  while (walker.Next(&chunk)) {
    if (!chunk.Is("SPRT")) continue;
    const bool loaded = Sprite_LoadChunk(image, chunk, &error);
    if (s_verbose) std::fprintf(stderr, "%s %d sprites %s\n", loaded ? "loaded" : "refused", Sprite_Count(),
                                loaded ? "" : error.Text().c_str());
    for (int32_t i = 0; i < Sprite_Count(); ++i) {
      CSprite* s = Sprite_Get(i);
      if (!s) continue;
      sum += Walk(s);
      if (!Sprite_LoadSequence(s, image, &error) && s_verbose)
        std::fprintf(stderr, "sprite %d sequence refused: %s\n", i, error.Text().c_str());
      if (s->m_pSequence) {
        sum += static_cast<uint32_t>(s->m_pSequence->GetTrackCount()) + static_cast<uint32_t>(s->m_xOrigin);
      }
    }
  }
  for (int32_t i = 0; i < Sprite_Count(); ++i) Sprite_FreeSequence(Sprite_Get(i));
  Sequence_FreeTables();
  Sprite_ResetTable();
  if (sum == 0xFFFFFFFFu) std::fputc('\n', stderr);  // keeps the reads
  return 0;
}
