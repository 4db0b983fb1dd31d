// Animated GIF recording from surfaces: gif_open, gif_add_surface, gif_save
// and gif_save_buffer.
//
// A recording is a giflib encoder record kept in a slot of g_GifRecorders
// (the slot number is the script's handle) together with the engine buffer
// that will receive the file. Each frame is reduced to 256 colours, either
// with the fixed 3-3-2 palette or with a palette learnt per frame by
// GifQuantizer (the NeuQuant neural-net quantizer, floating-point form, with
// black, white and the first sampled colour reserved); every pixel maps to
// one palette entry, with no dithering and no transparent colour. Frames stay
// in memory until the recording is saved, when giflib writes the whole file
// through Gif_WriteToBuffer into the buffer.
//
// Main thread only.
#pragma once

#include <cstdint>

struct GifFileType;

// One open recording per non-null slot; the table doubles when full.
extern GifFileType** g_GifRecorders;
extern int32_t g_GifRecorderCount;

// The fixed palette's entry of a colour: red and green in 8 steps, blue in 4.
int32_t Gif_FixedPaletteIndex(uint8_t red, uint8_t green, uint8_t blue);
// The fixed palette's colour of an entry (0 to 255), red in the low byte.
uint32_t Gif_FixedPaletteColour(int32_t index);

// Per-frame adaptive quantizer over a picture of 32-bit pixels (red in the
// low byte). Construct, InitNetwork, Learn, BuildPalette, BuildIndex, then
// Search each colour; Colour(k) is the k-th colour-map entry.
class GifQuantizer {
 public:
  static constexpr int32_t kNetSize = 256;
  static constexpr int32_t kReserved = 3;
  static constexpr int32_t kSamplingFactor = 30;
  static constexpr int32_t kCycles = 100;
  // Fewer pixels than the largest sampling step cannot be learnt.
  static constexpr int32_t kMinPixels = 503;

  GifQuantizer(const uint32_t* picture, int32_t pixelCount);

  void InitNetwork();
  void Learn();
  // Neuron values rounded into the palette rows (blue, green, red, neuron).
  void BuildPalette();
  // Sorts the palette rows by green and fills the green index.
  void BuildIndex();
  // The sorted palette position closest to the colour.
  int32_t Search(int32_t blue, int32_t green, int32_t red) const;
  // The neuron that wins the colour (biased), moving the frequencies.
  int32_t Contest(double blue, double green, double red);
  // Colour-map entry k after BuildIndex, red in the low byte.
  uint32_t Colour(int32_t k) const;
  // The sampling step Learn walks the picture with.
  int32_t Step() const;
  // Samples between two shrinks of the learning rate and radius (at least 1).
  int32_t Interval() const;

 private:
  void MoveNeuron(int32_t j, double a, double b, double g, double r);
  void MoveNeighbours(int32_t rad, int32_t j, double a, double b, double g, double r);

  const uint32_t* m_picture;
  int32_t m_pixelCount;
  double m_network[kNetSize][3];
  double m_freq[kNetSize];
  double m_bias[kNetSize];
  int32_t m_palette[kNetSize][4];
  int32_t m_greenIndex[256];
};

// giflib's output callback: appends to the engine buffer whose index is the
// encoder's user data; the count written, 0 when the buffer is gone or
// refused them.
int Gif_WriteToBuffer(GifFileType* encoder, const uint8_t* bytes, int count);

// The most a recording's frame buffers may take for one frame.
constexpr int64_t kGifMaxFrameBufferBytes = int64_t(256) << 20;
// The bytes that adding one frame to a width x height recording allocates at
// most (its raster, and the adaptive quantizer's copy of the picture); 0 for
// a side that is not positive; INT64_MAX when that is past the 64-bit range.
int64_t Gif_FrameBufferBytes(int32_t width, int32_t height);
// A new recording (w, h from 1 to 65535, frame buffers within
// kGifMaxFrameBufferBytes; background < 0 for index 0, else a colour with red
// in the low byte): its slot, or -1.
int32_t Gif_Open(int32_t width, int32_t height, int64_t background);
// Adds a frame from a block of 32-bit pixels (red in the low byte) of
// surfaceWidth x surfaceHeight, whose (x, y) is the frame's top-left corner.
// level 0 uses the fixed palette, any other the adaptive one. 0, or -1 for a
// bad slot or a block it cannot hold; a picture under GifQuantizer::kMinPixels
// in adaptive mode raises the script error "Gif too small".
int32_t Gif_AddFrame(int32_t gif, const uint32_t* pixels, int32_t surfaceWidth, int32_t surfaceHeight, int32_t x,
                     int32_t y, int32_t delay, int32_t level);
// Writes the recording's file into its buffer and frees the recording: the
// buffer index, or -1 for a bad slot or when giflib fails (the buffer is
// then deleted).
int32_t Gif_Finish(int32_t gif);
// Frees every recording that was never saved, with its buffer.
void Gif_FreeAll();

// Registers gif_open, gif_add_surface, gif_save and gif_save_buffer.
void Gif_RegisterFunctions();
