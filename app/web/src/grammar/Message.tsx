// A checker message with the words it quotes between backticks emphasised.
export function IssueMessage({ text }: { text: string }) {
  const parts = text.split(/`([^`]*)`/);
  return (
    <span className="grammar-message" lang="en" dir="ltr">
      {parts.map((part, i) => (i % 2 === 1 ? <em key={i}>{part}</em> : part))}
    </span>
  );
}
