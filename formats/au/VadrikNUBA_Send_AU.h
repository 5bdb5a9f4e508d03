// The exports of the Audio Unit component: the only symbols its executable
// shows. Hosts find them by name through the bundle's Info.plist.
#pragma once

#include <AudioUnit/AudioUnit.h>

extern "C" {
// [host thread] [audio thread] Component Manager calls on the Audio Unit, as
// each selector allows (render: the audio thread)
ComponentResult VadrikNUBA_Send_Entry(ComponentParameters* params, Handle storage);
// [main thread] Component Manager calls on the Carbon view
ComponentResult VadrikNUBA_Send_ViewEntry(ComponentParameters* params, Handle storage);
// [host thread] when the host makes a new instance
AudioComponentPlugInInterface* VadrikNUBA_Send_Factory(const AudioComponentDescription* desc);
}
