export function Root() {
  return <div className="frame" data-state="pill" />;
}
