// What a 3-D scene asks of WebGL is bounded in the scene's documents
// themselves, before the engine does the work: on a software rasteriser the
// engine draws on its GPU thread inside Velko's own process. The guard (the
// interface's scene-guard.js) runs in every frame as its document is made,
// before any of the document's own scripts, and acts only in a scene's
// documents: the scene's own gets one context, the runtime's, and the frames
// a scene makes, of origins of their own, get none. A table without the
// guard (the framework's tests serve pages of their own) installs nothing.

#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "framework/qt_application.hpp"

namespace velko {

void guard_scene_webgl(QWebEngineProfile& profile, const AssetTable& assets) {
  auto guard = assets.find("/assets/scene-guard.js");
  if (!guard) return;
  QWebEngineScript script;
  script.setName(QStringLiteral("velko-scene-webgl-guard"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  script.setSourceCode(QString::fromUtf8(guard->bytes.data(), static_cast<qsizetype>(guard->bytes.size())));
  profile.scripts()->insert(script);
}

}  // namespace velko
