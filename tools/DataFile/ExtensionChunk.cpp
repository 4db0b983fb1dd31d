// The "EXTN" chunk writer.
#include "DataFile/ExtensionChunk.h"

#include "DataFile/OffsetTable.h"

// Writes extension packages as nested offset tables: packages, then each package's files with
// their functions, then its options. Each table hands back labels by index, and a label is bound
// just before its record is appended, so every loop must walk its list in the same index order as
// the table.
ChunkBuilder& writeExtensionChunk(DataFileWriter& writer, const ExtensionChunkFields& fields) {
  ChunkBuilder& c = writer.addChunk("EXTN");
  const std::vector<DataFileLabel> packages = writeOffsetTable(writer, c, fields.packages);
  for (size_t i = 0; i < fields.packages.size(); ++i) {
    // An empty slot gets no record but still uses up its index, so later labels keep matching
    // their packages.
    if (!fields.packages[i]) continue;
    const ExtensionPackageFields& p = *fields.packages[i];
    // The two lists have lengths not known yet, so the package record refers to them by label.
    // Both are bound below even when empty, as an unbound label fails the build.
    const DataFileLabel fileList = writer.newLabel();
    const DataFileLabel optionList = writer.newLabel();
    c.bind(packages[i]);
    c.stringRefOrNull(p.identifier).stringRefOrNull(p.name).stringRefOrNull(p.version).stringRefOrNull(p.fourth);
    c.ref(fileList).ref(optionList);

    c.bind(fileList);
    const std::vector<DataFileLabel> files = writeOffsetTable(writer, c, p.files);
    for (size_t m = 0; m < p.files.size(); ++m) {
      if (!p.files[m]) continue;
      const ExtensionFileFields& f = *p.files[m];
      c.bind(files[m]);
      c.stringRefOrNull(f.fileName).stringRefOrNull(f.finalName).stringRefOrNull(f.initName);
      c.i32(f.kind);
      const std::vector<DataFileLabel> functions = writeOffsetTable(writer, c, f.functions);
      for (size_t k = 0; k < f.functions.size(); ++k) {
        if (!f.functions[k]) continue;
        const ExtensionFunctionFields& fn = *f.functions[k];
        c.bind(functions[k]);
        c.stringRefOrNull(fn.name).i32(fn.id).i32(fn.callKind).i32(fn.returnKind).stringRefOrNull(fn.externalName);
        // Argument kinds {1, 1} are written as 2, 1, 1.
        c.i32(static_cast<int32_t>(fn.argKinds.size()));
        for (int32_t kind : fn.argKinds) c.i32(kind);
      }
    }

    c.bind(optionList);
    const std::vector<DataFileLabel> options = writeOffsetTable(writer, c, p.options);
    for (size_t k = 0; k < p.options.size(); ++k) {
      if (!p.options[k]) continue;
      const ExtensionOptionFields& o = *p.options[k];
      c.bind(options[k]);
      c.stringRefOrNull(o.name).stringRefOrNull(o.value).i32(o.kind);
    }
  }
  return c;
}
