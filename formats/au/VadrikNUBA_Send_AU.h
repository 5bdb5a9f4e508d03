// The exports of the Audio Unit component: the only symbols its executable
// shows. Hosts find them by name through the bundle's Info.plist.
#pragma once

#include <AudioUnit/AudioUnit.h>

extern "C" {
ComponentResult VadrikNUBA_Send_Entry(ComponentParameters* params, Handle storage);
ComponentResult VadrikNUBA_Send_ViewEntry(ComponentParameters* params, Handle storage);
AudioComponentPlugInInterface* VadrikNUBA_Send_Factory(const AudioComponentDescription* desc);
}
