// Reader of the relay's server-sent event stream ("/chat").

// Reads `response`'s body as UTF-8 and gives each "data: " event's JSON to
// `on_event`. A malformed event, or a failure thrown by `on_event`, fails the
// whole read; text left without a closing blank line is ignored.
export async function read_sse(response, on_event) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let boundary = buffer.indexOf("\n\n");
      while (boundary >= 0) {
        const event = buffer.slice(0, boundary).trim();
        buffer = buffer.slice(boundary + 2);
        if (event.startsWith("data: ")) await on_event(JSON.parse(event.slice(6)));
        boundary = buffer.indexOf("\n\n");
      }
    }
  } catch (error) {
    reader.cancel().catch(() => {});
    throw error;
  }
}
