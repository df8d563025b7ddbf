// Sounds: a sound is one decoded chunk with its own mixer channels as its playable
// copies. Without a sound device the kit plays into SDL's silent device, which keeps
// real time, so a blocking play still lasts as long as its sound.
#include <SDL.h>
#include <SDL_mixer.h>
#include <dlfcn.h>

#include <memory>
#include <vector>

#include "host/memory.h"
#include "kit/file_table.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/window.h"

namespace kit {
namespace {

constexpr int kFrequency = 44100;
constexpr int kChannels = 2;
// 23 ms a chunk: a sound starts soon after the click. Twice that would save the idle
// sound thread only about a tenth of a per cent of a core.
constexpr int kChunkSamples = 1024;
constexpr int kMaxCopies = 64;
constexpr int kPlayWaits = 0;  // play type that returns when the sound has ended
constexpr Uint32 kPlayPollMs = 2;
// Sound files beyond this are refused rather than read into memory whole.
constexpr long long kMaxSoundFileBytes = 256ll << 20;

struct ChunkDeleter {
  void operator()(Mix_Chunk* c) const { Mix_FreeChunk(c); }
};

struct Sound {
  std::unique_ptr<Mix_Chunk, ChunkDeleter> chunk;
  int firstChannel = 0;
  int copies = 1;
  int nextCopy = 0;
};

struct Mixer {
  bool open = false;
  int channelsReserved = 0;
  std::vector<Sound> sounds;
};

// Never destroyed; EndKit closes the device.
Mixer& mixer = *new Mixer;

// The ALSA library reports a missing card on standard error by itself; the kit prints
// nothing, so its reports are silenced before SDL loads it.
void IgnoreAlsaReport(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaReports() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (alsa == nullptr) return;
  auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set != nullptr) set(IgnoreAlsaReport);
  // The library stays loaded: SDL shares it and the handler must stay valid.
}

bool OpenDevice() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  if (Mix_OpenAudio(kFrequency, MIX_DEFAULT_FORMAT, kChannels, kChunkSamples) == 0) return true;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return false;
}

bool AnyCopyPlaying(const Sound& sound) {
  for (int i = 0; i < sound.copies; ++i) {
    if (Mix_Playing(sound.firstChannel + i)) return true;
  }
  return false;
}

Sound* Find(int handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= mixer.sounds.size()) return nullptr;
  return &mixer.sounds[handle];
}

// The whole file through the table, into a block from KitAlloc; nullptr on failure.
void* ReadWholeFile(const char* path, long long* size) {
  FileFunctionTable* table = GetFileFunctionTable();
  const FileHandle handle = table->open(path, 0, 1, 0);
  if (handle == 0) return nullptr;
  void* buffer = nullptr;
  table->seek(handle, 0, 2);
  *size = table->tell(handle);
  table->seek(handle, 0, 0);
  if (*size > 0 && *size <= kMaxSoundFileBytes) {
    buffer = KitAlloc(static_cast<size_t>(*size), "sound", 0);
    // One-byte items, so that an archived file (counting bytes) and a plain one (counting
    // items) both give the bytes that arrived. Fewer than the size leave the block's tail
    // undefined: then there is no sound.
    if (buffer != nullptr && table->read(buffer, 1, static_cast<size_t>(*size), handle) != *size) {
      KitFree(buffer);
      buffer = nullptr;
    }
  }
  table->close(handle);
  return buffer;
}

}  // namespace

bool StartSound() {
  if (mixer.open) return true;
  SilenceAlsaReports();
  if (!OpenDevice()) {
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    if (!OpenDevice()) return false;
  }
  Mix_AllocateChannels(0);  // every channel belongs to one sound
  mixer.open = true;
  mixer.channelsReserved = 0;
  return true;
}

void StopSound() {
  if (!mixer.open) return;
  Mix_HaltChannel(-1);
  mixer.sounds.clear();
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  mixer.open = false;
  mixer.channelsReserved = 0;
}

}  // namespace kit

using namespace kit;

int LoadSoundFile(const char* path, int copies, int) {
  if (!KitStarted() || path == nullptr) return -1;
  WaitWhileInactive();
  if (!mixer.open) return -1;
  if (copies < 1) copies = 1;
  if (copies > kMaxCopies) copies = kMaxCopies;

  long long size = 0;
  void* file = ReadWholeFile(path, &size);
  if (file == nullptr) return -1;
  // The mixer decodes from the block and keeps its own copy of the samples.
  // The block is closed here on every path: the mixer does not close it on all of its
  // failure paths.
  SDL_RWops* block = SDL_RWFromConstMem(file, static_cast<int>(size));
  Mix_Chunk* chunk = block != nullptr ? Mix_LoadWAV_RW(block, 0) : nullptr;
  if (block != nullptr) SDL_RWclose(block);
  KitFree(file);
  if (chunk == nullptr) return -1;

  Sound sound;
  sound.chunk.reset(chunk);
  sound.firstChannel = mixer.channelsReserved;
  sound.copies = copies;
  if (Mix_AllocateChannels(mixer.channelsReserved + copies) != mixer.channelsReserved + copies) {
    Mix_AllocateChannels(mixer.channelsReserved);
    return -1;
  }
  mixer.channelsReserved += copies;
  mixer.sounds.push_back(std::move(sound));
  return static_cast<int>(mixer.sounds.size() - 1);
}

int PlaySoundByHandle(int handle, int playType, int) {
  Sound* sound = Find(handle);
  if (!KitStarted() || sound == nullptr) return -1;
  const int channel = sound->firstChannel + sound->nextCopy;
  sound->nextCopy = (sound->nextCopy + 1) % sound->copies;
  if (Mix_PlayChannel(channel, sound->chunk.get(), 0) < 0) return -1;
  if (playType != kPlayWaits) return 0;

  // The game stands still meanwhile; the window stays responsive and repainted.
  while (AnyCopyPlaying(*sound)) {
    HandlePendingEvents();
    if (WindowClosed()) return 0;
    SDL_Delay(kPlayPollMs);
  }
  WaitWhileInactive();
  return 0;
}
