// No page or frame of the program opens a WebRTC peer connection: nothing
// of the program uses one, and a 3-D scene's code (model output) could
// carry what the model saw to any STUN or TURN server past every content
// policy, which does not govern WebRTC in this engine. The engine sends no
// UDP of its own for WebRTC (the switch in application.cpp), and a script
// run in every frame as its document is made, before any of the page's own,
// takes the constructors away. A frame a scene makes is of an origin of its
// own (the scene's sandbox), so the scene cannot reach a constructor
// through it before the script runs there.

#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "framework/qt_application.hpp"

namespace velko {

void forbid_peer_connections(QWebEngineProfile& profile) {
  QWebEngineScript script;
  script.setName(QStringLiteral("velko-no-peer-connections"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  script.setSourceCode(
      QStringLiteral("for (const name of ['RTCPeerConnection', 'webkitRTCPeerConnection']) delete globalThis[name];"));
  profile.scripts()->insert(script);
}

}  // namespace velko
