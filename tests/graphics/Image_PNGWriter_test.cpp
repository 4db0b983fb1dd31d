// The PNG writer: what it writes reads back, folders are made in the save
// area, and a failed write leaves the old file whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Base/Base_SaveArea.h"
#include "FileSystem/FileSystem.h"
#include "Image/Image_Decode.h"
#include "Image/Image_PNGWriter.h"
#include "ImageTestSupport.h"
#include "support/CaptureConsoles.h"

using namespace image_test;

namespace {

// A file that can't be opened gives an empty result, not an error, because the iterator is at its
// end from the start.
Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class PngWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/corvid-pngw-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_save = pattern;
    LoadSave_Reset();
    LoadSave_SetSavePrePend(m_save.c_str());
  }
  void TearDown() override {
    // The hook outlives a test that returns early from a failed ASSERT, so it is cleared here for
    // the tests that follow.
    FileSystem_SetFaultHook(nullptr);
    LoadSave_Reset();
    std::filesystem::remove_all(m_save);
  }
  std::string m_save;
};

namespace {

// A hook returns 0 to let a step go ahead, or the errno value with which that step is to fail.
int FailRename(FileSystemStep step) { return step == FileSystemStep::Rename ? EIO : 0; }
int FailWrite(FileSystemStep step) { return step == FileSystemStep::Write ? ENOSPC : 0; }

}  // namespace

TEST_F(PngWriterTest, WrittenImagesReadBack) {
  const struct {
    const char* name;
    int32_t width, height;
  } cases[] = {{"one pixel", 1, 1}, {"wide strip", 300, 2}, {"page", 64, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes pixels = TestPattern(c.width, c.height, 11);
    // The name is the same in each round, so the later cases also cover replacing an existing
    // file.
    ASSERT_TRUE(write_png_file("shot.png", pixels.data(), c.width, c.height));
    const Bytes file = ReadWholeFile(m_save + "/shot.png");
    DecodedImage image = Image_Decode(file.data(), static_cast<int32_t>(file.size()), 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image.format, ImageFormat::PNG);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // PNG is lossless, so the bytes must match exactly.
    EXPECT_EQ(0, std::memcmp(image.pixels.get(), pixels.data(), pixels.size()));
  }
}

TEST_F(PngWriterTest, FoldersAreMadeInsideTheSaveArea) {
  const Bytes pixel = {1, 2, 3, 4};
  // The save folder is fresh, so neither shots nor day1 exists yet and both levels must be made.
  ASSERT_TRUE(write_png_file("shots/day1/a.png", pixel.data(), 1, 1));
  EXPECT_TRUE(std::filesystem::exists(m_save + "/shots/day1/a.png"));
}

TEST_F(PngWriterTest, FailedWritesKeepTheOldFile) {
  const Bytes first = TestPattern(8, 8, 1);
  ASSERT_TRUE(write_png_file("keep.png", first.data(), 8, 8));
  const Bytes before = ReadWholeFile(m_save + "/keep.png");
  // The pixels come from another seed: if both images were equal, a wrongly replaced file would
  // still compare equal to the old one.
  const Bytes second = TestPattern(8, 8, 2);
  CaptureConsoles console;
  for (FileSystemFaultHook hook : {FailRename, FailWrite}) {
    FileSystem_SetFaultHook(hook);
    EXPECT_FALSE(write_png_file("keep.png", second.data(), 8, 8));
    FileSystem_SetFaultHook(nullptr);
    EXPECT_EQ(ReadWholeFile(m_save + "/keep.png"), before);
  }
  // Nothing half-written is left beside it.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_save)) {
    (void)entry;
    ++entries;
  }
  // Only keep.png may remain; a leftover temporary file would make the count 2.
  EXPECT_EQ(entries, 1);
  // Bad arguments write nothing.
  EXPECT_FALSE(write_png_file("keep.png", nullptr, 8, 8));
  // A zero width is refused even though the pixel pointer is good.
  EXPECT_FALSE(write_png_file("keep.png", second.data(), 0, 8));
  EXPECT_FALSE(write_png_file(nullptr, second.data(), 8, 8));
  EXPECT_EQ(ReadWholeFile(m_save + "/keep.png"), before);
}
