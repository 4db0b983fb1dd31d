// The "EXTN" chunk writer, mirroring the runner's extension package reader
// (Files/Extension/Extension_Main.cpp).
//
//   ExtensionChunkFields extn;
//   ExtensionPackageFields& p = extn.add("ScriptLib");
//   ExtensionFileFields& f = p.files.emplace_back();
//   f.fileName = "ScriptLib.csl";
//   f.functions.push_back({"string_split", 0, 2, 2, "string_split", {1, 1}});
//   writeExtensionChunk(writer, extn);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"

struct ExtensionFunctionFields {
  std::optional<std::string> name;
  int32_t id = 0;
  int32_t callKind = 11;
  int32_t returnKind = 2;  // 1 text, 2 number
  std::optional<std::string> externalName;
  std::vector<int32_t> argKinds;  // 1 text, 2 number; the count written is its size
};

struct ExtensionFileFields {
  std::optional<std::string> fileName;
  std::optional<std::string> finalName;
  std::optional<std::string> initName;
  int32_t kind = 1;
  std::vector<std::optional<ExtensionFunctionFields>> functions;  // none: offset 0
};

struct ExtensionOptionFields {
  std::optional<std::string> name;
  std::optional<std::string> value;  // Base64
  int32_t kind = 2;                  // 0 boolean, 1 number, 2 text
};

struct ExtensionPackageFields {
  std::optional<std::string> identifier;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> fourth;
  std::vector<std::optional<ExtensionFileFields>> files;
  std::vector<std::optional<ExtensionOptionFields>> options;
};

struct ExtensionChunkFields {
  std::vector<std::optional<ExtensionPackageFields>> packages;  // none: an empty slot

  ExtensionPackageFields& add(std::string name) {
    packages.emplace_back(ExtensionPackageFields{});
    packages.back()->name = std::move(name);
    packages.back()->version = "1.0.0";
    return *packages.back();
  }
};

ChunkBuilder& writeExtensionChunk(DataFileWriter& writer, const ExtensionChunkFields& fields);
