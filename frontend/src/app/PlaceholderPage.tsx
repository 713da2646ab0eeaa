export default function PlaceholderPage({ title }: { title: string }) {
  return (
    <section className="page" data-testid="page">
      <h1>{title}</h1>
    </section>
  );
}
