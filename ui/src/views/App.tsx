export function App() {
  return (
    <main className="app">
      <h1>Quillet</h1>
      <p>Word-synced captions, transcribed entirely on your computer.</p>
    </main>
  );
}
