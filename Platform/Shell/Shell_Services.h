// The services outside the process that the libraries under the program
// reach at start-up on their own, each asked once, in a bounded time, before
// any library does.
//
// SDL's start-up (its gamepads, the screen saver, input methods) connects to
// the session and the system message buses, and its sound output to the
// sound server. Those libraries wait for the service's answers without a
// time limit and out of reach of the quit signals' handlers: a bus or a sound
// server that takes the connection and never answers (a frozen daemon, a
// dead forward, a socket left by a program that hung) would hold the game
// before its window opens. So each service the environment names, or whose
// usual socket is there, is asked first here, on its own protocol's opening
// (a bus: the authentication's first exchange; the sound server: its
// authentication request), all of them side by side, each in at most
// kServiceAnswerMilliseconds. A service that answers is left as it is; so
// are entries of a list that nothing listens at (the library passes over
// them at once). The entry the library would take, when it does not answer,
// or answers something other than its protocol, is left out: the variable
// naming it is changed so that the library finds no service there at once
// ("disabled:" for a bus; for the sound server, an address with nothing
// behind it, so that sound goes to the next output, or none), and one line
// says so. The game then plays without it: no screen-saver inhibition, no
// input method, no sound.
//
// What is asked: DBUS_SESSION_BUS_ADDRESS (none named: "disabled:", as the
// library would otherwise start dbus-launch, which asks the X server for a
// bus), DBUS_SYSTEM_BUS_ADDRESS or the system bus's usual socket,
// IBUS_ADDRESS when named, and PULSE_SERVER, or the sound server's usual
// sockets ($PULSE_RUNTIME_PATH/native, $XDG_RUNTIME_DIR/pulse/native,
// /var/run/pulse/native). Addresses of kinds the library reaches some other
// way than a socket (systemd:, launchd:, unixexec:, autolaunch:) are left to
// it.
#pragma once

#include <string>
#include <vector>

constexpr int kServiceAnswerMilliseconds = 1500;

// Asks the services and changes the environment for those left out; gives
// the lines to show, one a service left out. Before any library reaches
// them (the process's environment is changed: no other thread may read it
// meanwhile).
std::vector<std::string> Shell_LeaveOutSilentServices();
