// The game-programming kit: everything the game calls. Texts are Shift-JIS.
// Calls return -1 on failure; an invalid handle does nothing and returns -1.
#pragma once

// Settings and start (settings made before InitKit are stored and take effect there)
int SetLogOutput(int on);                                   // log lines to Log.txt on (1) or off (0)
int SetWindowCaption(const char* caption);                  // window title; also names the one running copy
int ChangeWindowMode(int windowed);                         // 1 windowed, 0 full screen
int SetScreenMode(int width, int height, int colourBits, int refreshRate);  // client area size; bits and rate are requests
int InitKit();                                              // opens the window, starts graphics, sound and input; 0 or -1
int EndKit();                                               // closes everything InitKit started; 0

// Window and frame
int PumpMessages();                                         // handles window events; 0 while the window lives, non-zero once closed
int SelectDrawTarget(int target);                           // -2 = the back screen
int ClearTarget();                                          // fills the draw target with black
int PresentBackScreen();                                    // shows the back screen, waits for the vertical retrace (or 60 Hz)

// Pictures
int LoadPicture(const char* path, int notUsed);             // a picture handle, or -1; "NAME_a.EXT" beside it is its alpha mask
int DrawPicture(int x, int y, int picture, int transparent);  // unscaled at (x, y)
int DrawPictureStretched(int left, int top, int right, int bottom, int picture,
                         int transparent);                  // point-sampled over columns left..right-1, rows top..bottom-1

// Text
unsigned PackColour(int red, int green, int blue);          // a colour in the back screen's pixel format
int SetDefaultFontSize(int size);                           // pixel height of the default font
int DrawTextFormatted(int x, int y, unsigned colour, const char* format, ...);  // printf-style, top-left at (x, y)

// Sound
int LoadSoundFile(const char* path, int copies, int unused);  // a sound handle with that many playable copies, or -1
int PlaySoundByHandle(int sound, int playType, int fromStart);  // playType 0 waits until no copy plays

// Input
enum { KIT_KEY_ESCAPE = 1 };
int IsKeyDown(int keyCode);                                 // non-zero while the key is held
int ReadMousePosition(int* x, int* y);                      // client coordinates, signed, not clipped
int ReadMouseButtons();                                     // bit 0 left, bit 1 right, bit 2 middle

// The program's entry point, called by the kit's main(); its result is the exit status.
int WinMain(void* instance, void* previousInstance, char* commandLine, int showCommand);
