// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { choosePasteText, htmlToMarkdown } from "./htmlToMarkdown";

describe("htmlToMarkdown", () => {
  it.each([
    ["blank", "   ", ""],
    ["a web paragraph with a bold word and a link", '<p>Read <b>this</b> at <a href="https://x.org/a">the site</a>.</p>', "Read **this** at [the site](https://x.org/a)."],
    ["ordered list with start 3", '<ol start="3"><li>a</li><li>b</li><li>c</li></ol>', "3. a\n4. b\n5. c"],
    ["nested list continuation lines indented", "<ul><li>outer<ul><li>inner</li></ul></li><li>next</li></ul>", "- outer\n  - inner\n- next"],
    ["inline code holding two backticks", "<code>a``b</code>", "```a``b```"],
    ["code block keeps language and blank lines", '<pre><code class="language-Python">x = 1\n\n\ny = 2</code></pre>', "```python\nx = 1\n\n\ny = 2\n```"],
    ["three empty paragraphs leave one blank line at most", "<p>a</p><p></p><p> </p><p></p><p>b</p>", "a\n\nb"],
    ["a link to an anchor is its text", '<a href="#top">Top</a>', "Top"],
    ["a script link is its text", '<a href="javascript:alert(1)">x</a>', "x"],
    ["a link equal to its text", '<a href="https://a.b">https://a.b</a>', "https://a.b"],
    ["headings are squashed", "<h2>  Big \n title </h2><p>x</p>", "## Big title\n\nx"],
    ["blockquote lines", "<blockquote><p>one</p><p>two</p></blockquote>", "> one\n>\n> two"],
    ["a non-bold strong", '<strong style="font-weight: 400">plain</strong>', "plain"],
    ["styled spans", '<span style="font-style: italic; font-weight: 700">both</span>', "**_both_**"],
    ["marks keep outer spaces outside", "a<em> b </em>c", "a _b_ c"],
    ["skipped elements vanish", "<p>keep<script>bad()</script><button>no</button></p>", "keep"],
    ["hr and br", "a<br>b<hr>c", "a\nb\n\n---\n\nc"],
    ["zero-width and no-break spaces", "<p>a\u200b\u00a0b\ufeff</p>", "a b"],
    ["list item outside a list", "<li> lone </li>", "lone"],
    ["a language named inside a longer class", '<div class="highlight"><pre class="chroma lang-rust"><code>fn x</code></pre></div>', "```rust\nfn x\n```"],
    ["the highlight-source form", '<div class="highlight highlight-source-shell"><pre>ls</pre></div>', "```shell\nls\n```"],
    ["a span that is only bolder stays plain", '<span style="font-weight: bolder">x</span>', "x"],
  ])("%s", (_name, html, markdown) => expect(htmlToMarkdown(html)).toBe(markdown));
});

describe("choosing what a paste inserts", () => {
  it.each([
    ["markdown wins when it keeps the text", "Read this", "<p>Read <b>this</b></p>", "Read **this**"],
    ["plain wins when the HTML lost most of it", "a long plain text with many words", "<p>a long</p>", "a long plain text with many words"],
    ["no HTML: plain with normalised endings", "a\r\nb", "", "a\nb"],
    ["blank plain: the markdown", "", "<p>only html</p>", "only html"],
  ])("%s", (_name, plain, html, chosen) => expect(choosePasteText(plain, html)).toBe(chosen));
});
