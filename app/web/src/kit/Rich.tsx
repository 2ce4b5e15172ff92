// Translations with element placeholders ("<keys></keys> pastes ..."). The
// template is split into placeholders first and values are put in afterwards
// as plain text, so a value can never become an element.
import { Fragment, type ReactNode } from "react";
import { currentDirection, translate } from "../i18n/current";
import { isolate } from "../i18n/bidi";

const TOKEN = (i: number) => `\uE000${i}\uE001`;
const TOKEN_PATTERN = /\uE000(\d+)\uE001/g;
const TAG_PATTERN = /<(\w+)\s*\/>|<(\w+)>([\s\S]*?)<\/\2>/g;

function fillTokens(text: string, values: unknown[]): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(TOKEN_PATTERN)) {
    if (match.index > last) out.push(text.slice(last, match.index));
    out.push(isolate(values[Number(match[1])] ?? "", currentDirection()));
    last = match.index + match[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export interface RichProps {
  k: string;
  values?: Record<string, unknown>;
  components?: Record<string, (children: ReactNode[]) => ReactNode>;
}

export function Rich({ k, values = {}, components = {} }: RichProps) {
  const names = Object.keys(values).filter((n) => n !== "count");
  const tokens: Record<string, unknown> = {};
  const raw: unknown[] = [];
  names.forEach((name, i) => {
    tokens[name] = TOKEN(i);
    raw.push(values[name]);
  });
  // Values go through the library as tokens (keeping its isolation marks
  // around them) and come back as text afterwards.
  const text = translate(k, { ...tokens, count: values.count as number | undefined });
  const parts: ReactNode[] = [];
  let last = 0;
  let n = 0;
  for (const match of text.matchAll(TAG_PATTERN)) {
    if (match.index > last) parts.push(...fillTokens(text.slice(last, match.index), raw));
    const name = match[1] ?? match[2];
    const inner = match[3] ? fillTokens(match[3], raw) : [];
    const render = components[name];
    parts.push(<Fragment key={`c${n++}`}>{render ? render(inner) : inner}</Fragment>);
    last = match.index + match[0].length;
  }
  if (last < text.length) parts.push(...fillTokens(text.slice(last), raw));
  return <>{parts.map((p, i) => (typeof p === "string" ? <Fragment key={`t${i}`}>{p}</Fragment> : p))}</>;
}
