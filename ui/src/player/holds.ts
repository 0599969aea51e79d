// Render holds: a composition part raises one while it is not ready to draw (fonts loading)
// and lowers it when it is. Only tests look at the open holds.

export class RenderHolds {
  private open = new Map<number, string>();
  private next = 1;

  hold(label: string): number {
    const handle = this.next++;
    this.open.set(handle, label);
    return handle;
  }

  release(handle: number): void {
    this.open.delete(handle);
  }

  pending(): string[] {
    return [...this.open.values()];
  }
}
