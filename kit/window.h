// The window and its events, for the kit's other concerns.
#pragma once

struct SDL_Window;

namespace kit {

bool KitStarted();           // InitKit has succeeded and EndKit has not run since
bool WindowClosed();         // the player has closed the window
SDL_Window* KitWindow();     // nullptr before InitKit
void HandlePendingEvents();  // asks the display for events: closes, focus changes, exposes
void HandleRecentEvents();   // the same, unless the display was asked within a millisecond
void WaitWhileInactive();    // returns once the window is active again, or closed; handles
                             // the events queued, without asking the display for more

// The kit's start and end.
bool StartVideoAndClaimCopy();  // false, with one line on stderr when no one could see it
bool OpenWindow();              // the window at the stored mode, with its presenter
void ClientAreaSize(int* width, int* height);
void MarkKitStarted();  // every concern has started
void StopWindow();      // the presenter, the window and SDL; the running copy is free again

}  // namespace kit
