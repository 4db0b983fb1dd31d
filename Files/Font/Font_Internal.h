// Shared by the font sources: the chunk reader hands its fonts to the table.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CFontCV;

// Replaces the table with these slots (null fonts are holes).
void Font_SetTableFromChunk(std::vector<std::unique_ptr<CFontCV>>* fonts, std::vector<std::string>* names);
