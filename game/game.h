// The game's own operations besides WinMain: the click latch and its two polls, and the
// computer's random hand.
#pragma once

// Hand: 1 rock, 2 scissors, 3 paper; 0 means no button was clicked in this frame.
enum { HAND_NONE = 0, HAND_ROCK = 1, HAND_SCISSORS = 2, HAND_PAPER = 3 };

// 1 once the left button has been seen up since the last click; both polls share it, so the
// press that one poll has used cannot count for the other.
extern int ClickLatch;

int PollHandButtons();  // the hand button clicked in this frame, or 0
int PollStartBand();    // 1 when the start band was clicked in this frame, else 0

int RandomInRange(int low, int high);  // low to high, both included
int NextRandom();                      // the generator's next value, 0 to 32767
void SeedRandom(unsigned seed);        // restarts the generator
