// The screenshot encoder's own thread: libwebp built to WebAssembly, so a
// picture of the window (about a tenth of a second at twice the pixels) never
// holds the page's thread. One picture per thread: captures are few.
import encode from "@jsquash/webp/encode.js";

export interface EncodeRequest {
  image: ImageData;
  quality: number;
}

export type EncodeReply = { bytes: ArrayBuffer } | { error: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<EncodeRequest>) => void) | null;
  postMessage(message: EncodeReply, transfer?: Transferable[]): void;
};

scope.onmessage = async (e) => {
  try {
    const bytes = await encode(e.data.image, { quality: e.data.quality });
    scope.postMessage({ bytes }, [bytes]);
  } catch (error) {
    scope.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
