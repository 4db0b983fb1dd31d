// Texts of the game that its fonts must hold beyond printable ASCII.
//
// The game's dialogs draw these texts (the option dialog's title and labels),
// so the game's code and make-game-data share this one list: every character
// of it is rasterised into the option fonts (tools/GameFonts.h).
#pragma once

inline constexpr const char* kGameOptionTexts[] = {
    "オプション",    // the dialog's title
    "マスター",      // master volume
    "音楽",          // music volume
    "効果音",        // sound-effect volume
    "画面モード",    // display mode
    "画面解像度",    // screen resolution
    "ウィンドウ",    // windowed
    "ボーダーレス",  // borderless
};
