// A chart from a free description: open while the store's add-chart flag is
// set; mounted beside the page while a project is selected.

import { Button, Dialog, Flex, Text, TextArea } from '@radix-ui/themes';
import { useEffect, useState } from 'react';
import { requestErrorText } from '../../clients/requestError';
import { componentsApi } from '../editors';
import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { useGuardedNavigate } from '../frame';
import { getSelectedProjectId, setSelectedComponentKey } from '../projects';
import { getIsAddChartModalOpen, setIsAddChartModalOpen } from '../editors';
import { useWorkspaceData } from '../workspace';

export const EXAMPLE_PROMPTS = [
  'Create a line chart showing trends over time',
  'Display a heatmap showing correlations between variables',
  'Show distribution with a histogram',
  'Create a scatter plot to show relationships between variables',
];

export function AddChartModal() {
  const dispatch = useAppDispatch();
  const navigate = useGuardedNavigate();
  const open = useAppSelector(getIsAddChartModalOpen);
  const projectId = useAppSelector(getSelectedProjectId);
  const { gate } = useWorkspaceData(projectId);
  const [prompt, setPrompt] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const [examples, setExamples] = useState(false);
  const [create, state] = componentsApi.useCreateChartComponentMutation();

  useEffect(() => {
    if (open) {
      setPrompt('');
      setMessage(null);
      setExamples(false);
    }
  }, [open]);

  if (projectId === null) return null;
  const submit = async () => {
    if (gate.prevented) return setMessage(gate.tooltip);
    if (prompt.trim() === '') return setMessage('Please describe what you want to visualize');
    try {
      const answer = await create({ projectId, type: 'chart', prompt, title: prompt.split('\n')[0] ?? '' }).unwrap();
      dispatch(setIsAddChartModalOpen(false));
      const key = answer.component?.key;
      // From an older version of a component the guard asks first.
      if (key && navigate(`component-details/${key}`, { componentKey: key })) dispatch(setSelectedComponentKey(key));
    } catch (error) {
      setMessage(requestErrorText(error, 'Failed to create chart. Please try again.'));
    }
  };

  return (
    <Dialog.Root open={open} onOpenChange={(o) => dispatch(setIsAddChartModalOpen(o))}>
      <Dialog.Content maxWidth="560px">
        <Dialog.Title>Add new chart</Dialog.Title>
        <Dialog.Description size="2" color="gray">
          Describe what you want to see and Velmora Studio will generate the most appropriate chart type.
        </Dialog.Description>
        <Flex direction="column" gap="2" mt="3">
          <label>
            <Text weight="bold" size="2">
              Chart Outline
            </Text>
            <TextArea
              rows={4}
              placeholder="Show sales trends over the past 6 months"
              value={prompt}
              onChange={(e) => setPrompt(e.target.value)}
            />
          </label>
          <Button variant="ghost" size="1" onClick={() => setExamples(!examples)} aria-expanded={examples}>
            See examples
          </Button>
          {examples && (
            <div>
              <Text size="2">Example prompts you can try typing in the box</Text>
              <ul>
                {EXAMPLE_PROMPTS.map((p) => (
                  <li key={p}>
                    <Text size="2">{p}</Text>
                  </li>
                ))}
              </ul>
            </div>
          )}
          {message && (
            <Text color="red" size="2" role="alert">
              {message}
            </Text>
          )}
        </Flex>
        <Flex justify="end" gap="2" mt="4">
          <Dialog.Close>
            <Button variant="soft" color="gray">
              Cancel
            </Button>
          </Dialog.Close>
          <Button disabled={state.isLoading || prompt.trim() === '' || gate.prevented} onClick={() => void submit()}>
            {state.isLoading ? 'Adding chart...' : gate.prevented ? gate.message : 'Add chart'}
          </Button>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}
