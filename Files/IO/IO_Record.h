// Input recording and playback, two independent ways (IO_Record.cpp):
//
//  - The frame file. With "-record <file>" every step writes the whole
//    game-side input state as one 5146-byte record; with "-playback <file>"
//    every step reads one record back instead of taking the window's input.
//    Records are little-endian and written back to back with no header. The
//    file is written under "<file>.part" and renamed over <file> when it is
//    closed, so a run that records never leaves a half-written file under the
//    name a later playback reads (after a crash the steps recorded so far are
//    still in the ".part" file).
//  - The input recorder, driven by scripts (zqc_record_input_playback,
//    zqc_save_input_playback, zqc_input_playback). It records chosen parts of
//    the state (device 0 or devices 0..9, optionally the keyboard) together
//    with the random generator's state, saves them as one zlib stream in the
//    save area, and replays a saved recording, posting the system event
//    "ReplayPlaybackStopped" when it runs out.
//
// Both run from IO_Update: frame-file playback replaces the whole window side
// of the step (the recorder then neither records nor plays); the recorder
// records or plays after the window's input is taken; the frame file is
// written last, so it captures what the recorder played.
//
// Everything runs on the main thread. Messages go to the debug console.
#pragma once

#include <cstdint>
#include <string>

class IBuffer;

// ---------------------------------------------------------------------------
// The frame file.

constexpr int kIO_FrameRecordSize = 5146;

// Opens the file: for reading when playback is set (recording is then off:
// playback wins), else for writing when record is set. Nothing without a
// name or when neither is set; a file that does not open leaves both modes
// off.
void IO_FrameFile_Open(bool record, bool playback, const char* name);
// Closes the file; a recording is renamed into place.
void IO_FrameFile_Close();
bool IO_FrameFile_IsPlayingBack();
bool IO_FrameFile_IsRecording();
// In playback mode: reads the next record into the game side when a whole
// one remains (at the end nothing more is read) and returns true; false when
// not playing back.
bool IO_FrameFile_PlayStep();
// In record mode: writes the game side as one record.
void IO_FrameFile_RecordStep();

// The game side as one record, and back. Reading forces the keyboard
// string's last element to 0, so the string always ends within its array.
void IO_FrameRecord_Write(uint8_t* record);
void IO_FrameRecord_Read(const uint8_t* record);

// ---------------------------------------------------------------------------
// The input recorder.

constexpr int32_t kInputRecorder_Version = 20817;
// Flags: what each frame holds.
constexpr int32_t kInputRecord_Mouse = 1;      // device 0
constexpr int32_t kInputRecord_AllMice = 2;    // devices 0..9 (wins over 1)
constexpr int32_t kInputRecord_Keyboard = 4;   // keys, last and current key, any-key flags
// The header before the text: version, seed, index, 16 state words,
// reserved, frame count, flags.
constexpr int32_t kInputRecorder_HeaderSize = 88;
constexpr int32_t kInputRecorder_FrameCountOffset = 80;
// The asynchronous event kind of the end of a playback (System).
constexpr int32_t kInputRecorder_EventKind = 75;

struct InputRecorder {
  // The header text of the last loaded recording; recordings made later
  // carry it on.
  bool hasText = false;
  std::string text;
  int32_t reserved = 0;
  // The buffers belong to the recorder alone (no script can free or resize
  // them under it): the recording being made, and the decompressed
  // recording being played (kept after its playback ends).
  IBuffer* recordBuffer = nullptr;
  IBuffer* playBuffer = nullptr;
  int32_t frameCount = 0;
  int32_t frameCountPosition = 0;
  int32_t playSize = 0;
  int32_t flags = 0;
  int32_t frameIndex = 0;  // frames recorded or played since the last start
  bool playing = false;
  bool recording = false;
};

extern InputRecorder g_InputRecorder;

// Bytes of one frame for the flags: 84 per recorded device, 3092 for the
// keyboard.
int32_t InputRecorder_FrameSize(int32_t flags);

// Each returns false (after its message) when refused or failed; a refusal
// changes nothing.
bool InputRecorder_StartRecording(int32_t flags);
void InputRecorder_RecordFrame();
// Ends the recording and writes it, compressed, into the save area. The
// recording is kept when it cannot be compressed or written.
bool InputRecorder_Save(const char* name);
// Reads a recording from the program's folder, else the save area. Only a
// whole, valid recording (a zlib stream whose header has the version and a
// terminated text) replaces the play buffer and the random generator's state.
bool InputRecorder_Load(const char* name);
bool InputRecorder_StartPlayback();
// Plays the next frame when a whole one remains; otherwise ends the playback
// and posts its one "ReplayPlaybackStopped" event.
void InputRecorder_PlayFrame();
// The recorder's part of the step: record a frame, else play one.
void InputRecorder_Step();
// Idle again with no buffers and no text (shutdown; tests).
void InputRecorder_Reset();
