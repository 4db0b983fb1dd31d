// Zip archives for scripts, over libzip: zip_create / zip_add_file /
// zip_save build an archive from files (loaded, built in memory on a worker,
// written through the asynchronous buffer save), zip_unzip and
// zip_unzip_async extract one into a folder of the save area. The
// asynchronous forms end with one save/load event (72) {"id", "status": 0
// success, -1 failure}.
//
// Extraction never writes outside the target folder: an entry whose stored
// name is absolute, carries a drive prefix or holds a ".." component (under
// either separator), or that is a symbolic link, is skipped with the line
// "UNZIP: Suspicious zip entry file will be ignored: %s\n". Entries are read
// in chunks and never sized by what the archive claims: an entry whose
// stored size would take the extraction past what the archive's size may
// inflate to (Inflate_Allowance, Buffer/IBuffer.h) or past its limit (1 GiB
// by default) is skipped before any of it is inflated, and one whose bytes
// do not match its stored size is not written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RValue;
class CInstance;

// True when an entry of this stored name may be written below a folder.
bool Zip_IsSafeEntryName(const char* name);
// The most bytes one extraction writes; 0 puts back the default (1 GiB).
void Zip_SetExtractLimit(uint64_t bytes);

// One file taken from an archive: folder + "/" + its stored name, its bytes.
struct ZipExtractedFile {
  std::string path;
  std::string bytes;
};
// Opens an archive held in memory and takes its files with the checks above
// (entries of size 0 add nothing). False when the archive does not open;
// *taken (when given) counts the entries taken, size 0 ones included.
bool Zip_ExtractFromMemory(const void* data, size_t size, const std::string& folder,
                           std::vector<ZipExtractedFile>* files, int32_t* taken);

// Extracts the archive file at `archivePath` (a full path) into `folder` (a
// full path in the save area); the entries written (size 0 ones included),
// 0 when the archive does not open.
int32_t Unzip_ExtractFiles(const char* archivePath, const char* folder);

// The built-ins, registered with the file family (File_RegisterFunctions).
void F_ZipUnzip(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZipUnzipAsync(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZipCreate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZipAddFile(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ZipSave(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
