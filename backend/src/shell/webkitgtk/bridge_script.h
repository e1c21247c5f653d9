#pragma once
// The script injected at document start into the main frame: the page's only way to the back
// end. invoke() resolves with the command's JSON value or rejects with the bare text.

namespace orvane::shell {

inline constexpr const char* kBridgeHandlerName = "orvane";

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__ORVANE__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.orvane;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  let seq = 0;
  const asText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  function invoke(cmd, args) {
    const id = ++seq;
    const message = { id, cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message.raw = Array.from(bytes);
    } else if (args !== undefined) {
      message.args = args;
    }
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return post(text).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (answer.id !== id) throw 'bridge answer for another call';
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (e) => {
        throw asText(e);
      },
    );
  }
  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({ desktop: true, invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";

}  // namespace orvane::shell
