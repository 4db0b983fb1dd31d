// Test support: object chunks written with the data-file writer and loaded
// through the runner's reader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ObjectChunk.h"
#include "Object/Object_Class.h"
#include "Object/Object_Lists.h"

namespace objtest {

// A data file holding a header, the object chunk and the string table.
inline std::vector<uint8_t> BuildObjectFile(const ObjectChunkFields& objects, int dataVersion,
                                            ObjectChunkLayout* layout = nullptr,
                                            size_t* chunkDataOffset = nullptr) {
  DataFileWriter w;
  GameHeaderFields h;
  h.dataVersion = static_cast<uint8_t>(dataVersion < 8 ? 8 : dataVersion);
  writeGameHeader(w, h);
  writeObjectChunk(w, objects, dataVersion, layout);
  w.addStringTable();
  if (chunkDataOffset) *chunkDataOffset = w.chunkDataOffset("OBJT");
  return w.build();
}

// Loads the bytes and reads their object chunk into a fresh object table.
class LoadedObjects {
 public:
  bool Load(const std::vector<uint8_t>& bytes, int dataVersion) {
    GameFileError error;
    if (!m_image.LoadBytes(bytes.data(), bytes.size(), "objects.win", &error)) {
      m_error = error.Text();
      return false;
    }
    GameChunkWalker walker(m_image);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (chunk.Is("OBJT")) {
        Object_InitTable();
        if (!Object_Load(m_image, chunk, dataVersion, &error)) {
          m_error = error.Text();
          m_errorOffset = error.offset;
          return false;
        }
        return true;
      }
    }
    m_error = "no OBJT chunk";
    return false;
  }
  const std::string& Error() const { return m_error; }
  uint64_t ErrorOffset() const { return m_errorOffset; }

 private:
  GameImage m_image;
  std::string m_error;
  uint64_t m_errorOffset = 0;
};

// Frees the object table and the lists after each test.
class ObjectTableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ObjectLists_Free();
    Object_FreeAll();
  }
  bool Load(const ObjectChunkFields& objects, int dataVersion = 15) {
    return loaded.Load(BuildObjectFile(objects, dataVersion), dataVersion);
  }
  LoadedObjects loaded;
};

// An event entry of the object chunk with its code index (0 unless given).
inline ObjectEventFields ChunkEv(int32_t type, int32_t subtype, int32_t code = 0) {
  return ObjectEventFields{type, subtype, code, 1};
}

}  // namespace objtest
