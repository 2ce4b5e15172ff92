// The vocabulary selection of a repair pass, timed in the page's engine
// beside its anchor: one pass over the same pad that lowers each word and
// looks it up among the dictionary's words, the least any selection does.
import { selectVocabulary } from "../../app/web/src/repair/vocabulary";

const POOL = (
  "the a we it is was to of and in on for that this with as at be by not but so um uh " +
  "post gress cathryn kubernetes cube netties jason jayson grafana graph ana sequel reddis redis " +
  "deploy deployed pipeline pipe line tomorrow meeting notes export button settings page sync laptop " +
  "webpack web pack typescript type script philippe felipe nginx engine x zoe zoey mcallister mac alister"
).split(" ");

const DICTIONARY = [
  "Postgres", "Kathryn", "Kubernetes", "JSON", "Grafana", "SQL", "Redis", "Webpack", "TypeScript", "Philippe",
  "nginx", "Zoë", "McAllister", "PagerDuty", "Terraform", "OAuth", "gRPC", "Prometheus", "Elasticsearch", "Vitest",
  "Murrelet", "Kafka", "RabbitMQ", "Dockerfile", "systemd", "WebKitGTK", "llama.cpp", "sherpa-onnx", "Piotr", "Siobhan",
  "New York", "San Francisco", "De Vries", "Ó Súilleabháin", "C++", "x86-64", "Jörg", "Anaïs", "Nguyen", "Xiaoming",
  "Grafana Loki", "Mattermost", "Nextcloud", "Syncthing", "Wireshark", "PostHog", "Supabase", "Tailscale", "Zig", "Deno",
  "Bjørn", "Łukasz", "Saoirse", "Niamh", "Dvořák", "Søren", "Ngozi", "Oluwaseun", "Thandiwe", "Mbali",
];

/** A pad of dictation: ordinary words with near-misses of dictionary words in them. */
function pad(words: number): string {
  let state = 11;
  // Math.imul keeps the product exact: a plain product passes 2^53 and the sequence falls into a short cycle.
  const next = () => (state = (Math.imul(state, 1103515245) + 12345) & 0x7fffffff);
  const out: string[] = [];
  for (let i = 0; i < words; i++) out.push(POOL[next() % POOL.length] + (next() % 11 === 0 ? "." : ""));
  return out.join(" ");
}

function timed(run: () => unknown): { ms: number; result: unknown } {
  const start = performance.now();
  const result = run();
  return { ms: performance.now() - start, result };
}

let calls = 0;

(window as unknown as { __vocabulary: unknown }).__vocabulary = {
  /** Selection of up to 12 of `dictionaryWords` dictionary words for a pad of `padWords` words. */
  select(padWords: number, dictionaryWords: number) {
    // A text of its own each call: the selection keeps its last answer for the
    // same text, and that is not what is timed here.
    const text = `${pad(padWords)} ${++calls}`;
    const { ms, result } = timed(() => selectVocabulary(text, DICTIONARY.slice(0, dictionaryWords)));
    return { ms, chosen: (result as string[]).length };
  },
  /** The anchor: every word of the same pad lowered and looked up once. */
  lookUp(padWords: number, dictionaryWords: number) {
    const text = pad(padWords);
    const known = new Set(DICTIONARY.slice(0, dictionaryWords).map((w) => w.toLowerCase()));
    const { ms, result } = timed(() => {
      let hits = 0;
      for (const m of text.toLowerCase().matchAll(/[\p{L}\p{N}]+/gu)) if (known.has(m[0])) hits++;
      return hits;
    });
    return { ms, chosen: result };
  },
};
