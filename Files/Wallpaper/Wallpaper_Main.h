// Live-wallpaper mode ("-wallpaper"): the link to the companion program, the
// wallpaper's settings and subscriptions as scripts see them, and the desktop
// mouse.
//
// The link: TCP to 127.0.0.1 only (port 38183 unless a test sets another),
// non-blocking, polled once per update. Packets both ways are a 32-bit
// little-endian length and that many bytes of UTF-8 JSON. A companion
// listening under another user's account is refused. A packet that is not
// JSON, not an object or of the wrong shape is reported and dropped: the game
// runs on (any local process can reach the port). A packet split across
// reads waits for its rest; a length above 16 MiB or a peer that closes drops
// the link, which is tried again every keep-alive interval (10 s), when a
// 20-byte ping also goes out.
//
// Messages the game sends: {"type": "ping"}, and, as json_stringify writes
// them, {"type": "config_definition", "value": definition},
// {"type": "config", "value": current values} and {"type": "subscriptions",
// "value": {"subscriber": "win_runner", "subscriptions": names}}. The
// companion's "connected" (its value, when present, becomes the current
// values; then definition, config and subscriptions are sent),
// "config_update", "config_reset" and "subscription_data" change what
// wallpaper_config and wallpaper_subscription_data read, each followed by
// the Other event 79 (config) or 81 (subscription data) on every instance.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kWallpaperPort = 38183;
constexpr int64_t kWallpaperKeepAlive = 10000000;         // microseconds
constexpr uint32_t kWallpaperMaxPacket = 16u * 1024 * 1024;

// Start-up step "Wallpaper Network": the link, once, and a first connection.
void Wallpaper_StartNetwork();
// The end of every update in live-wallpaper mode: keep-alive, reconnection,
// reading and handling the packets that arrived.
void Wallpaper_Process();
// One packet with the data; -1 without a link, else what the write gave.
int32_t Wallpaper_Send(const void* data, int32_t length);
// Bytes as if read from the link: appended to what waits, then every whole
// packet is handled.
void Wallpaper_Receive(const void* bytes, size_t length);
// One companion message (its JSON text).
void Wallpaper_HandleMessage(const char* text, size_t length);
bool Wallpaper_IsConnected();
// Drops the link and forgets every setting (shutdown, tests).
void Wallpaper_Reset();
// The user owning the socket that listens on the port on 127.0.0.1 or every
// address, in a /proc/net/tcp table; -1 when none does.
long Wallpaper_ListenerUid(const std::string& table, int port);
// Tests: another port, another keep-alive interval (0: every Process).
void Wallpaper_SetLinkPort(int port);
void Wallpaper_SetKeepAliveInterval(int64_t microseconds);

// The "desktop_mouse" subscription: desktop mouse input is fed to the game
// window and the main loop waits for the frame timer.
void Wallpaper_HookMouse();
bool Wallpaper_MouseHooked();
// While hooked and not covered: the desktop mouse's moves and buttons, in
// client coordinates of the wallpaper window (the desktop position less the
// wallpaper's origin), go to the window procedure as its own mouse messages.
void Wallpaper_FeedDesktopMouse(bool covered);

// wallpaper_set_config, wallpaper_set_subscriptions; the variables
// wallpaper_config and wallpaper_subscription_data.
void Wallpaper_RegisterFunctions();
void Wallpaper_RegisterVariables();
