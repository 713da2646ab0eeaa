import { describe, expect, it } from 'vitest';
import {
  bannerFailure,
  bannerText,
  exportFileName,
  generationState,
  isProjectReady,
  isStaff,
  previewArea,
  shortPath,
  shouldPreventNewCharts,
  type ComponentsList,
} from './projectRules';

const entry = (key: string, status: string | null) => ({ key, name: key, status });
const list = (layoutStatus: string | null | 'none', chartStatus: string | null = 'complete'): ComponentsList => ({
  theme: entry('theme', 'complete'),
  charts: [entry('bar', chartStatus)],
  layout: layoutStatus === 'none' ? [] : [entry('layout', layoutStatus)],
});

describe('readiness and the new-chart gate', () => {
  it.each([
    ['no schema code', undefined, undefined, false],
    ['schema code, no data view', { implementation_content: 'x' }, [], true],
    ['schema code, data view without code', { implementation_content: 'x' }, [{ code: '' }], false],
    ['schema code, first data view with code', { implementation_content: 'x' }, [{ code: 'q' }, { code: '' }], true],
  ])('%s', (_case, schema, views, ready) => {
    expect(isProjectReady(schema, views)).toBe(ready);
  });

  it.each([
    ['not ready', false, list('complete'), 'Data source not connected'],
    ['no layout', true, list('none'), 'Layout is generating...'],
    ['layout not started', true, list(null), 'Layout is generating...'],
    ['layout patching', true, list('patching_spec'), 'Layout is generating...'],
    ['layout complete', true, list('complete'), null],
    ['layout in error', true, list('error'), null],
  ])('%s', (_case, ready, components, message) => {
    const gate = shouldPreventNewCharts(ready, components);
    expect(gate.prevented ? gate.message : null).toBe(message);
  });
});

describe('generation state', () => {
  const task = (type: string, status = 'running') => ({ task_id: `${type}-1`, type, status });
  it.each([
    ['all done', list('complete'), [], { appGenerating: false, anyNotGenerated: false, idle: true, cancel: null }],
    [
      'a chart not generated',
      list('complete', 'idle'),
      [],
      { appGenerating: false, anyNotGenerated: true, idle: false, cancel: null },
    ],
    [
      'an app generation',
      list('complete'),
      [task('app_generation')],
      { appGenerating: true, anyNotGenerated: false, idle: false, cancel: 'app_generation-1' },
    ],
    [
      'an outline generation',
      list('complete'),
      [task('app_outline_generation')],
      { appGenerating: true, anyNotGenerated: false, idle: false, cancel: null },
    ],
    [
      'a finished generation',
      list('complete'),
      [task('app_generation', 'completed')],
      { appGenerating: false, anyNotGenerated: false, idle: true, cancel: null },
    ],
    [
      'a spec generation',
      list('complete'),
      [task('spec_generation')],
      { appGenerating: false, anyNotGenerated: false, idle: false, cancel: null },
    ],
  ])('%s', (_case, components, tasks, expected) => {
    const state = generationState(components, tasks);
    expect({
      appGenerating: state.appGenerating,
      anyNotGenerated: state.anyNotGenerated,
      idle: state.idle,
      cancel: state.cancellableTask?.task_id ?? null,
    }).toEqual(expected);
  });
});

describe('the preview area', () => {
  const shown = { port: 8123, status: 'running', generating: false, healthy: true, reloading: false, reloadHash: 'h' };
  it.each([
    ['no port', { port: null }, 'placeholder'],
    ['a generation running', { generating: true }, 'placeholder'],
    ['not yet healthy', { healthy: false }, 'placeholder'],
    ['reloading', { reloading: true }, 'Reloading preview...'],
    ['starting', { status: 'starting' }, 'Server is starting up...'],
    ['no reload hash yet', { reloadHash: null }, 'Server is starting up...'],
    ['everything known', {}, 'app'],
  ])('%s', (_case, change, expected) => {
    const area = previewArea({ ...shown, ...change });
    expect(area.show === 'loading' ? area.title : area.show).toBe(expected);
  });
});

describe('the app error banner', () => {
  const failures = [
    { component_key: 'bar', error_message: 'bad column' },
    { component_key: 'app', error_message: '' },
    { component_key: 'data', error_message: 'no file' },
  ];
  it('shows the first failure of the data or the app, or the given component’s', () => {
    expect(bannerFailure(failures)).toEqual(failures[1]);
    expect(bannerText(bannerFailure(failures)!)).toBe('Failed to start preview due to Unknown error occurred in app');
    expect(bannerFailure(failures, 'bar')).toEqual(failures[0]);
    expect(bannerFailure(failures.slice(0, 1))).toBeNull();
  });
});

describe('export names', () => {
  it.each([
    ['Q3 Sales/Report', 'zip', 'Q3_Sales_Report.zip'],
    ['ünïcode-ok_1', 'pdf', '_n_code-ok_1.pdf'],
    [null, 'zip', 'project.zip'],
  ] as const)('%s', (name, extension, file) => {
    expect(exportFileName(name, extension)).toBe(file);
  });

  it('a path of 120 characters shows as … and its last 80', () => {
    const path = `/home/${'x'.repeat(110)}/a.zip`.slice(0, 120);
    expect(shortPath(path)).toBe(`…${path.slice(40)}`);
    expect(shortPath('/home/a.zip')).toBe('/home/a.zip');
  });
});

describe('staff', () => {
  it.each([
    ['ann@velmora.example', true],
    ['ann@VELMORA.example', true],
    ['ann@notvelmora.example', false],
    ['', false],
  ])('%s', (email, staff) => {
    expect(isStaff(email, ['velmora.example', 'tessal.example'])).toBe(staff);
  });
});
