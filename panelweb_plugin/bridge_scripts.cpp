/*
 * Supplies the two scripts that carry a page's call to the plug-in and its answer back. A call
 * goes from window._invoke_ through a DOM event to the bridge world and on over the web channel;
 * the answer returns by the reverse path. Both events carry JSON strings. The id pairs an answer
 * with its callback, the token with its document.
 */
#include "panelweb_plugin/bridge_scripts.h"

#include <QFile>

namespace panelweb {

// Each argument becomes [name, type, value], or just [name] when its type is not carried: {a: 1,
// b: null} gives [["a","int",1],["b"]]. Fractions and integers beyond 32 bits also go as a bare
// name. A callback is removed on its first answer, so a repeated answer is ignored.
QString pageWorldScript() {
    return QStringLiteral(R"JS((function () {
  'use strict';
  if (window !== window.top) return;
  const callbacks = new Map();
  let nextId = 0;
  function entries(args) {
    const list = [];
    if (args === null || typeof args !== 'object') return list;
    for (const name of Object.keys(args)) {
      const value = args[name];
      if (typeof value === 'number' && Number.isInteger(value) && value >= -2147483648 && value <= 2147483647) {
        list.push([name, 'int', value]);
      } else if (typeof value === 'boolean') {
        list.push([name, 'bool', value]);
      } else if (typeof value === 'string') {
        list.push([name, 'string', value]);
      } else {
        list.push([name]);
      }
    }
    return list;
  }
  window.addEventListener('zorvan-bridge-answer', function (event) {
    if (typeof event.detail !== 'string') return;
    const answer = JSON.parse(event.detail);
    const callback = callbacks.get(answer.id);
    if (callback === undefined) return;
    callbacks.delete(answer.id);
    const result = {};
    for (const entry of answer.entries) {
      if (entry.length === 3) result[entry[0]] = entry[2];
    }
    if (typeof callback === 'function') callback(result);
  });
  window._invoke_ = function (method, args, callback) {
    const id = nextId++;
    callbacks.set(id, callback);
    window.dispatchEvent(new CustomEvent('zorvan-bridge-call', {
      detail: JSON.stringify({ id: id, method: String(method), entries: entries(args) })
    }));
  };
})();
)JS");
}

QString bridgeWorldScript() {
    // Placed ahead of the script below, which needs the QWebChannel class defined in its own
    // world.
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QString channel =
        channelScript.open(QIODevice::ReadOnly) ? QString::fromUtf8(channelScript.readAll()) : QString();
    // Calls made before the channel is ready wait in a list and are sent in order once it opens.
    // The answered signal is connected before they are sent, so their answers are not missed.
    return channel + QStringLiteral(R"JS(
(function () {
  'use strict';
  if (window !== window.top) return;
  const token = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');
  let bridge = null;
  const waiting = [];
  window.addEventListener('zorvan-bridge-call', function (event) {
    if (typeof event.detail !== 'string') return;
    if (bridge) bridge.call(token, event.detail); else waiting.push(event.detail);
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.)JS") +
           QLatin1String(kPageBridgeObject) + QStringLiteral(R"JS(;
    bridge.answered.connect(function (answerToken, detail) {
      if (answerToken !== token) return;
      window.dispatchEvent(new CustomEvent('zorvan-bridge-answer', { detail: detail }));
    });
    for (const detail of waiting.splice(0)) bridge.call(token, detail);
  });
})();
)JS");
}

} // namespace panelweb
