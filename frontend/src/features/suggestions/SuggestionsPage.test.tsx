import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../../test/fakes/fakeBridge';
import { existingProject, fakeComponent, salesProject } from '../../../test/fakes/fakeProjects';
import { useRequestGate } from '../../../test/fakes/requestGate';
import { renderInStore, settle, useMemoryService } from '../../../test/renderPage';
import { setColorScheme } from '../../app/themeSlice';
import { componentsApi } from '../editors';
import { setSelectedProjectId } from '../projects';
import { CreateFromImageDialog } from './CreateFromImageDialog';
import SuggestionsPage from './SuggestionsPage';
import { SHOWCASE } from './showcase';
import { CATEGORIES } from './suggestionRules';

const service = useMemoryService();
const gate = useRequestGate(service);
const PROJECT = existingProject.project_id;
let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  vi.spyOn(window, 'matchMedia').mockImplementation(
    () => ({ matches: false, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
  );
  service.api.studio.state.projects.push(existingProject);
  service.api.studio.addComponents(PROJECT, [
    { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
    fakeComponent('layout', 'layout', 'Layout'),
  ]);
  service.api.studio.state.workspace.suggestions[PROJECT] = {
    generation: { status: 'completed' },
    suggestions: [
      {
        id: 's1',
        category: 'compare',
        initial_prompt: 'Regions side by side\nBars per region',
        components: [{ component_id: 'id-s1_chart', component_key: 's1_chart', status: 'complete' }],
      },
    ],
  };
  service.store.dispatch(setSelectedProjectId(PROJECT));
});

const suggestionsRecord = () =>
  service.api.studio.state.workspace.suggestions[PROJECT] as {
    suggestions: { id: string; category: string; initial_prompt: string; components?: unknown[] }[];
  };

async function openPage() {
  renderInStore(service.store, <SuggestionsPage />);
  await settle();
  await screen.findByTestId('showcase-carousel');
}

const event = (name: string) => service.analytics.events.filter((e) => e.name === name).map((e) => e.properties);

describe('the showcase carousel on the page', () => {
  it('generates an entry under its own id and, once made, opens the chart as a viewed suggestion', async () => {
    await openPage();
    const carousel = screen.getByTestId('showcase-carousel');
    expect(within(carousel).getByText('Chart editor')).toBeTruthy();
    await user.click(within(carousel).getByRole('button', { name: 'Generate' }));
    await settle();
    const sent = service.api.requestsTo('POST', `/projects/${PROJECT}/suggestions/carousel-chart-editor/components`);
    expect(sent.map((r) => JSON.parse(r.body))).toEqual([{ prompt: SHOWCASE[0]!.prompt, title: 'Chart editor' }]);
    // Showcase entries are not reported as clicked suggestions.
    expect(event('suggestions_generate_clicked')).toEqual([]);
    // The service does not list showcase entries; the chart the request made is followed in the components list.
    expect(within(carousel).getByRole('button', { name: 'Generating...' })).toBeTruthy();

    await settle();
    expect(within(carousel).getByRole('button', { name: 'Generating...' })).toBeTruthy();
    service.api.studio.state.components[PROJECT]!.find((c) => c.key === 'carousel-chart-editor_chart')!.status =
      'complete';
    act(
      () => void service.store.dispatch(componentsApi.util.invalidateTags([{ type: 'ComponentsList', id: PROJECT }])),
    );
    await settle();
    await user.click(within(carousel).getByRole('button', { name: 'View' }));
    expect(service.store.getState().routing).toMatchObject({
      app: 'component-details',
      path: ['carousel-chart-editor_chart'],
    });
    expect(event('suggestions_viewed')).toEqual([
      {
        suggestion_id: 'carousel-chart-editor',
        category: 'carousel',
        prompt_title: 'Chart editor',
        full_prompt: SHOWCASE[0]!.prompt,
      },
    ]);
  });

  it.each([
    ["the answer's error", { status: 429, body: { error: 'Chart limit reached' } }, 'Chart limit reached'],
    ['the fallback', { status: 500, body: {} }, 'Failed to generate chart'],
  ])('shows %s at the top of the page when generation fails', async (_case, answer, shown) => {
    service.api.route('POST', '/projects/:id/suggestions/:suggestion/components', () => answer);
    await openPage();
    await user.click(within(screen.getByTestId('showcase-carousel')).getByRole('button', { name: 'Generate' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(within(screen.getByTestId('showcase-carousel')).getByRole('button', { name: 'Generate' })).toBeTruthy();
  });

  // The user leaves Explore while the entry's request is on its way and
  // comes back: the entry is still being made (not offered to be made
  // twice), before and after its answer.
  it.each<[string, boolean]>([
    ['still on its way', false],
    ['answered while the user was away', true],
  ])('an entry asked for before leaving the page shows as generating back on it (%s)', async (_case, answered) => {
    const path = `/projects/${PROJECT}/suggestions/carousel-chart-editor/components`;
    const asks = gate.hold('POST', path);
    const page = renderInStore(service.store, <SuggestionsPage />);
    await settle();
    await user.click(within(screen.getByTestId('showcase-carousel')).getByRole('button', { name: 'Generate' }));
    const asked = await asks.next();
    page.unmount();
    if (answered) await asked.release();
    await openPage();
    const control = within(screen.getByTestId('showcase-carousel')).getByRole('button', { name: /^Generat/ });
    expect(control.textContent).toBe('Generating...');
    await user.click(control);
    await settle();
    expect(asks.held).toHaveLength(1);
    if (!answered) await asked.release();
    await settle();
  });

  // The chart an entry made is deleted (from the sidebar): the entry is
  // offered again, on the page and when it is opened again, instead of
  // waiting for good for a chart that is gone.
  it('offers an entry again once the chart it made is deleted', async () => {
    const page = renderInStore(service.store, <SuggestionsPage />);
    await settle();
    const carousel = () => within(screen.getByTestId('showcase-carousel'));
    await user.click(carousel().getByRole('button', { name: 'Generate' }));
    await settle();
    expect(carousel().getByRole('button', { name: 'Generating...' })).toBeTruthy();
    const components = service.api.studio.state.components[PROJECT]!;
    components.splice(
      components.findIndex((c) => c.key === 'carousel-chart-editor_chart'),
      1,
    );
    act(
      () => void service.store.dispatch(componentsApi.util.invalidateTags([{ type: 'ComponentsList', id: PROJECT }])),
    );
    await settle();
    expect(carousel().getByRole('button', { name: 'Generate' })).toBeTruthy();
    page.unmount();
    await openPage();
    expect(carousel().getByRole('button', { name: 'Generate' })).toBeTruthy();
  });

  it('shows the picture of the colour scheme', async () => {
    service.store.dispatch(setColorScheme('dark'));
    await openPage();
    const picture = screen.getByTestId('showcase-carousel').querySelector('img');
    expect(picture?.getAttribute('src')).toBe('/suggested_images/chart-editor-dark.png');
  });
});

describe('a suggestion card', () => {
  it('opens its completed chart and tells which suggestion was viewed', async () => {
    await openPage();
    const card = (await screen.findByText('Regions side by side')).closest('.suggestion-card') as HTMLElement;
    await user.click(within(card).getByRole('button', { name: 'View' }));
    expect(service.store.getState().routing).toMatchObject({ app: 'component-details', path: ['s1_chart'] });
    expect(event('suggestions_viewed')).toEqual([
      {
        suggestion_id: 's1',
        category: 'compare',
        prompt_title: 'Regions side by side',
        full_prompt: 'Regions side by side\nBars per region',
      },
    ]);
  });
});

describe('a suggestion row', () => {
  const idle = { id: 's2', category: 'compare', initial_prompt: 'Top products\nTen best sellers', components: [] };

  it('generates an idle card clicked anywhere but its buttons, and fades a removed card out for 300 ms', async () => {
    suggestionsRecord().suggestions.push(idle);
    await openPage();
    const card = (await screen.findByText('Top products')).closest('.suggestion-card') as HTMLElement;
    const generated = () => service.api.requestsTo('POST', `/projects/${PROJECT}/suggestions/s2/components`);

    await user.click(within(card).getByRole('button', { name: 'View prompt' }));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(generated()).toEqual([]);

    await user.click(within(card).getByText('Ten best sellers', { exact: false }));
    await settle();
    expect(generated().map((r) => JSON.parse(r.body).prompt)).toEqual([idle.initial_prompt]);

    // A completed card is not generated again by a click on it.
    const done = (await screen.findByText('Regions side by side')).closest('.suggestion-card') as HTMLElement;
    await user.click(within(done).getByText('Bars per region', { exact: false }));
    await settle();
    expect(service.api.requestsTo('POST', `/projects/${PROJECT}/suggestions/s1/components`)).toEqual([]);

    await user.click(within(done).getByRole('button', { name: 'Remove suggestion' }));
    expect(done.className).toContain('removing');
    act(() => void vi.advanceTimersByTime(299));
    expect(screen.queryByText('Regions side by side')).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByText('Regions side by side')).toBeNull();
  });

  it('keeps a removed card away when another is removed while it fades', async () => {
    suggestionsRecord().suggestions.push(idle, { ...idle, id: 's3', initial_prompt: 'Slow movers\nTen worst sellers' });
    await openPage();
    const remove = async (title: string) => {
      const card = (await screen.findByText(title)).closest('.suggestion-card') as HTMLElement;
      await user.click(within(card).getByRole('button', { name: 'Remove suggestion' }));
    };
    await remove('Top products');
    act(() => void vi.advanceTimersByTime(100));
    await remove('Slow movers');
    act(() => void vi.advanceTimersByTime(300));
    await settle();
    expect(screen.queryByText('Top products')).toBeNull();
    expect(screen.queryByText('Slow movers')).toBeNull();
    expect(screen.getByText('Regions side by side')).toBeTruthy();
  });

  it('shows an arrow only towards more cards and moves 370 px per click', async () => {
    await openPage();
    const strip = (await screen.findByText('Regions side by side')).closest('.suggestion-strip') as HTMLElement;
    const row = strip.parentElement as HTMLElement;
    const scrolled: number[] = [];
    Object.defineProperties(strip, {
      clientWidth: { configurable: true, value: 800 },
      scrollWidth: { configurable: true, value: 2000 },
    });
    strip.scrollBy = ((options: ScrollToOptions) => void scrolled.push(options.left ?? 0)) as typeof strip.scrollBy;
    const arrows = () =>
      within(row)
        .queryAllByRole('button', { name: /^Scroll (left|right)$/ })
        .map((b) => b.getAttribute('aria-label'));

    for (const [scrollLeft, shown] of [
      [0, ['Scroll right']],
      [500, ['Scroll left', 'Scroll right']],
      [1200, ['Scroll left']],
    ] as const) {
      strip.scrollLeft = scrollLeft;
      act(() => void strip.dispatchEvent(new Event('scroll')));
      expect(arrows(), `at ${scrollLeft}`).toEqual(shown);
    }
    await user.click(within(row).getByRole('button', { name: 'Scroll left' }));
    strip.scrollLeft = 500;
    act(() => void strip.dispatchEvent(new Event('scroll')));
    await user.click(within(row).getByRole('button', { name: 'Scroll right' }));
    expect(scrolled).toEqual([-370, 370]);
  });
});

describe('create from image', () => {
  const png = (bytes = 2048, name = 'sketch.png', type = 'image/png') =>
    new File([new Uint8Array(bytes)], name, { type });

  async function openDialog() {
    await openPage();
    await user.click(screen.getByRole('button', { name: 'Create from image' }));
    return screen.getByRole('dialog', { name: 'Create from image' });
  }
  const choose = async (dialog: HTMLElement, file: File) =>
    user.upload(within(dialog).getByTestId('file-input') as HTMLInputElement, file);

  // The drop tells the image's size: one over the limit is refused as a
  // chosen one is, without a byte of it read.
  it.each([
    ['over the limit', 10 * 1024 * 1024 + 1, 'Image file is too large. Maximum size is 10MB', 0],
    ['at the limit', 10 * 1024 * 1024, null, 1],
  ])('takes a dropped image %s only once it fits', async (_, size, message, reads) => {
    const shell = installFakeBridge(window as unknown as Record<string, unknown>);
    shell.files['/home/tester/sketch.png'] = [137, 80, 78, 71];
    const dialog = await openDialog();
    await settle();
    shell.emit('window://drag-drop', { paths: ['/home/tester/sketch.png'], sizes: [size], position: { x: 1, y: 1 } });
    await settle();
    expect(shell.callsOf('plugin:fs|read_file')).toHaveLength(reads);
    expect(within(dialog).queryByText('Image file is too large. Maximum size is 10MB') !== null).toBe(message !== null);
    expect(within(dialog).queryByText('Selected: sketch.png') !== null).toBe(reads === 1);
  });

  it('analyses the picture, offers the prompt for review and generates the chart from the edited prompt', async () => {
    const dialog = await openDialog();
    expect(event('suggestions_create_from_image_modal_opened')).toEqual([{ project_id: PROJECT }]);
    expect(dialog.textContent).toContain('Supported formats: PNG, JPEG, GIF, WebP (max 10MB)');
    await choose(dialog, png());
    expect(within(dialog).getByText('Selected: sketch.png')).toBeTruthy();
    expect(within(dialog).getByText('Drag & drop new image here')).toBeTruthy();
    await user.type(within(dialog).getByPlaceholderText('Show shipment volume in this format'), 'Monthly');
    await user.click(within(dialog).getByRole('button', { name: 'Create from image' }));
    await settle();

    const [upload] = service.api.requestsTo('POST', `/projects/${PROJECT}/suggestions/from-image`);
    expect(upload!.body).toMatch(/name="file"; filename="sketch.png"/);
    expect(upload!.body).toMatch(/name="chart_context_prompt"\r\n\r\nMonthly\r\n/);
    expect(event('suggestions_create_from_image_analysis_started')).toEqual([
      {
        project_id: PROJECT,
        suggestion_id: 'image-suggestion-1',
        has_context_prompt: true,
        image_file_name: 'sketch.png',
        image_file_size: 2048,
      },
    ]);
    const analysing = within(dialog).getByRole('button', { name: 'Analyzing image...' });
    expect(analysing.hasAttribute('disabled')).toBe(true);
    expect(within(dialog).getByRole('button', { name: 'Cancel' }).hasAttribute('disabled')).toBe(true);

    // The service makes the suggestion and ends the task; the dialog follows the task.
    suggestionsRecord().suggestions.push({
      id: 'image-suggestion-1',
      category: 'from_image',
      initial_prompt: 'Stacked bars\nOne bar per month',
      components: [],
    });
    service.api.studio.finishTask('image-task-1', 'completed');
    await settle(500, 6);
    expect(dialog.textContent).toContain(
      'Review the prompt and edit it if needed, then Velmora Studio will generate the chart.',
    );
    const prompt = within(dialog).getByRole('textbox', { name: 'Prompt' }) as HTMLTextAreaElement;
    expect(prompt.value).toBe('Stacked bars\nOne bar per month');
    expect(prompt.getAttribute('rows')).toBe('13');
    await user.clear(prompt);
    await user.type(prompt, 'Stacked columns{Enter}Per month');
    await user.click(within(dialog).getByRole('button', { name: 'Generate' }));
    await settle();

    const sent = service.api.requestsTo('POST', `/projects/${PROJECT}/suggestions/image-suggestion-1/components`);
    expect(sent.map((r) => JSON.parse(r.body))).toEqual([
      { prompt: 'Stacked columns\nPer month', title: 'Stacked columns' },
    ]);
    expect(event('suggestions_create_from_image_generation_started')).toEqual([
      {
        project_id: PROJECT,
        suggestion_id: 'image-suggestion-1',
        prompt_title: 'Stacked columns',
        full_prompt: 'Stacked columns\nPer month',
        prompt_edited: true,
      },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(service.store.getState().routing).toMatchObject({
      app: 'component-details',
      path: ['image-suggestion-1_chart'],
    });
  });

  it.each([
    ['exactly 10 MiB', png(10 * 1024 * 1024), null],
    ['one byte more', png(10 * 1024 * 1024 + 1), 'Image file is too large. Maximum size is 10MB'],
    ['an empty file', png(0), 'Image file is empty'],
    [
      'a picture named .png of another type',
      png(100, 'chart.png', 'image/svg+xml'),
      'Unsupported image format. Please use PNG, JPEG, GIF, or WebP',
    ],
  ])('takes or refuses %s', async (_case, file, refusal) => {
    const dialog = await openDialog();
    await choose(dialog, file);
    if (refusal === null) {
      expect(within(dialog).getByText(`Selected: ${file.name}`)).toBeTruthy();
      expect(within(dialog).queryByRole('alert')).toBeNull();
    } else {
      expect(within(dialog).getByRole('alert').textContent).toBe(refusal);
      expect(within(dialog).queryByTestId('selected-image')).toBeNull();
    }
  });

  it('asks for an image before sending anything', async () => {
    const dialog = await openDialog();
    await user.click(within(dialog).getByRole('button', { name: 'Create from image' }));
    expect(within(dialog).getByRole('alert').textContent).toBe('Please select an image first');
    expect(service.api.requestsTo('POST', `/projects/${PROJECT}/suggestions/from-image`)).toEqual([]);
  });

  it.each([
    ['with its message', 'error', 'The picture holds no chart', 'The picture holds no chart'],
    ['without a message', 'cancelled', undefined, 'Image analysis failed. Please try again.'],
  ] as const)('returns to the form when the task ends in failure, %s', async (_case, status, message, shown) => {
    const dialog = await openDialog();
    await choose(dialog, png());
    await user.click(within(dialog).getByRole('button', { name: 'Create from image' }));
    await settle();
    service.api.studio.finishTask('image-task-1', status, message === undefined ? {} : { message });
    await settle(500, 6);
    expect(within(dialog).getByRole('alert').textContent).toBe(shown);
    const submit = within(dialog).getByRole('button', { name: 'Create from image' });
    expect(submit.hasAttribute('disabled')).toBe(false);
    expect(within(dialog).getByText('Selected: sketch.png')).toBeTruthy();
  });

  it.each([
    ["the answer's text", { status: 500, body: { detail: 'Vision model unavailable' } }, 'Vision model unavailable'],
    ["the answer's error", { status: 422, body: { error: 'Not a chart' } }, 'Not a chart'],
    ['the fallback', { status: 500, body: {} }, 'Failed to start chart generation from image. Please try again.'],
  ])('shows %s when the analysis cannot start', async (_case, answer, shown) => {
    service.api.route('POST', '/projects/:id/suggestions/from-image', () => answer);
    const dialog = await openDialog();
    await choose(dialog, png());
    await user.click(within(dialog).getByRole('button', { name: 'Create from image' }));
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toBe(shown);
    expect(event('suggestions_create_from_image_analysis_started')).toEqual([]);
  });

  it('refuses while the data source is not connected', async () => {
    renderInStore(
      service.store,
      <CreateFromImageDialog
        open
        onOpenChange={() => {}}
        projectId={PROJECT}
        ready={false}
        gatePrevented
        onCreated={() => {}}
      />,
    );
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Create from image' });
    await choose(dialog, png());
    await user.click(within(dialog).getByRole('button', { name: 'Data source not connected' }));
    expect(within(dialog).getByRole('alert').textContent).toBe(
      'Connect your data source first to create charts from images',
    );
    expect(service.api.requestsTo('POST', `/projects/${PROJECT}/suggestions/from-image`)).toEqual([]);
  });
});

describe('generating a suggestion', () => {
  it('asks nothing for a suggestion the service sent without its id, and says that none is selected', async () => {
    suggestionsRecord().suggestions.push({
      category: 'compare',
      initial_prompt: 'Top products\nTen best sellers',
      components: [],
    } as unknown as { id: string; category: string; initial_prompt: string });
    await openPage();
    const card = (await screen.findByText('Top products')).closest('.suggestion-card') as HTMLElement;
    await user.click(within(card).getByRole('button', { name: 'Generate' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('No project or suggestion selected');
    expect(service.api.requests.filter((r) => r.method === 'POST' && r.path.includes('/suggestions/'))).toEqual([]);
  });

  // While more suggestions are being written the record is read every 2 s;
  // a read answered while a card's request is on its way knows nothing of
  // that request yet (the service lists the chart once it has made it). The
  // card stays "Generating" and is not asked twice, whether the request then
  // succeeds or fails.
  it.each<[string, 'release' | 500]>([
    ['is answered', 'release'],
    ['fails', 500],
  ])('a card asked for stays generating through the reads of the record until its request %s', async (_case, how) => {
    const record = suggestionsRecord() as { generation?: { status: string } } & ReturnType<typeof suggestionsRecord>;
    record.generation = { status: 'running' };
    record.suggestions.push({ id: 's2', category: 'compare', initial_prompt: 'Top products\nTen best sellers' });
    await openPage();
    const card = () => screen.getByText('Top products').closest('.suggestion-card') as HTMLElement;
    const asks = gate.hold('POST', `/projects/${PROJECT}/suggestions/s2/components`, { answer: 'release' });
    await user.click(within(card()).getByRole('button', { name: 'Generate' }));
    const asked = await asks.next();
    const reads = gate.hold('GET', `/projects/${PROJECT}/suggestions`, { times: 1 });
    await (await reads.next()).release();
    await settle();
    const control = within(card()).getByRole('button', { name: /^Generat/ });
    expect(control.textContent).toBe('Generating... (30-60s)');
    await user.click(control);
    await user.click(within(card()).getByText('Ten best sellers', { exact: false }));
    await settle();
    expect(asks.held).toHaveLength(1);
    if (how === 'release') await asked.release();
    else await asked.fail(how, 'Model unavailable');
    await settle();
    if (how === 500) expect(screen.getByRole('alert').textContent).toBe('Model unavailable');
  });
});

describe('starting suggestion generation', () => {
  const starts = (project = PROJECT) => service.api.requestsTo('POST', `/projects/${project}/suggestions`).length;
  const startFails = () => service.api.route('POST', '/projects/:id/suggestions', () => ({ status: 500, body: {} }));
  const notStarted = (project: string) =>
    (service.api.studio.state.workspace.suggestions[project] = {
      generation: { status: 'not_started' },
      suggestions: [],
    });
  const rowTitles = () => screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent);
  const placeholders = () => document.querySelectorAll('.suggestion-strip .rt-Skeleton').length;
  const attemptsLogged = () => service.warnings.map((w) => String(w[0])).filter((text) => text.startsWith('Attempt '));
  const finalFailure = () =>
    vi.mocked(console.error).mock.calls.filter((call) => call[0] === 'Failed to start suggestions generation:');

  it('tries 1 + 3 times while the record cannot be read, the rows waiting in their placeholders', async () => {
    service.api.route('GET', '/projects/:id/suggestions', () => ({ status: 503, body: { detail: 'unreachable' } }));
    startFails();
    await openPage();
    expect(rowTitles()).toEqual(CATEGORIES.map((c) => c.title));
    expect(placeholders()).toBe(4 * (CATEGORIES.length - 1));
    expect(starts()).toBe(1);
    for (const [waitMs, tries] of [
      [1000, 2],
      [2000, 3],
      [4000, 4],
    ] as const) {
      await settle(waitMs / 5);
      expect(starts(), `after ${waitMs} ms more`).toBe(tries);
    }
    await settle(1000, 10);
    expect(starts()).toBe(4);
    expect(attemptsLogged()).toEqual([
      'Attempt 1 failed. Retrying in 1000ms...',
      'Attempt 2 failed. Retrying in 2000ms...',
      'Attempt 3 failed. Retrying in 4000ms...',
    ]);
    expect(finalFailure()).toHaveLength(1);
    expect(placeholders()).toBe(4 * (CATEGORIES.length - 1));
  });

  // Every showing of the page for one project shares the one start, which
  // goes on after the page is left.
  it.each([
    ['while its start is under way', 500],
    ['after its start failed', 10_000],
  ])('is not asked again when the page opens again %s', async (_, afterMs) => {
    notStarted(PROJECT);
    startFails();
    const first = renderInStore(service.store, <SuggestionsPage />);
    await settle(afterMs / 5);
    first.unmount();
    await openPage();
    await settle(2000, 10);
    expect(starts()).toBe(4);
    expect(finalFailure()).toHaveLength(1);
  });

  it('starts for the project selected while the page stays', async () => {
    notStarted(PROJECT);
    notStarted(salesProject.project_id);
    service.api.studio.state.projects.push(salesProject);
    service.api.studio.addComponents(salesProject.project_id, [
      { ...fakeComponent('schema', 'schema', 'Schema'), implementation_content: 'columns = []' },
      fakeComponent('layout', 'layout', 'Layout'),
    ]);
    service.api.route('POST', '/projects/:id/suggestions', () => ({ status: 409, body: {} }));
    await openPage();
    expect(starts()).toBe(1);
    act(() => void service.store.dispatch(setSelectedProjectId(salesProject.project_id)));
    await settle();
    expect([starts(), starts(salesProject.project_id)]).toEqual([1, 1]);
    expect(finalFailure()).toEqual([]);
  });
});
