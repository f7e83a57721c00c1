// Sound through libpulse (PulseAudio, or PipeWire's pulse server): what the default output plays
// (its monitor, 48 kHz stereo) or a microphone (48 kHz mono), signed 16-bit; and the microphones
// on offer (every source that is not a monitor).
#pragma once

#include <memory>
#include <vector>

#include "record_sources.h"

namespace kelvane {

std::unique_ptr<KVAudioSource> makePulseAudioSource(const KVAudioRequest& request, const Clock& clock);

// `id` = the source's name, `name` = its description; empty when there is none or no server.
std::vector<KVMicDevice> discoverPulseMicrophones();

}  // namespace kelvane
