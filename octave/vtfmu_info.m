function info = vtfmu_info(fmu)
% VTFMU_INFO  What an FMU declares: the model and its variables.
%
%   vtfmu_info('model.fmu')          prints the model and its variables
%   info = vtfmu_info('model.fmu')   returns them: info.modelName, info.guid,
%                                    info.defaultExperiment, info.logCategories,
%                                    info.variables (name, causality, variability,
%                                    type, start, unit, description, valueReference)
%
% The FMU is unpacked once per session, as for VTFMU_SIMULATE; nothing of it
% is loaded or run.
%
% See also VTFMU_SIMULATE.

  f = vtfmu_open(fmu);
  md = f.description;
  vars = md.variables;
  variables = struct('name', {vars.name}, 'causality', {vars.causality}, ...
                      'variability', {vars.variability}, 'type', {vars.type}, ...
                      'start', {vars.start}, 'unit', {vars.unit}, ...
                      'description', {vars.description}, 'valueReference', {vars.valueReference});
  for k = 1:numel(variables)
    if ~isempty(vars(k).start) && ~strcmp(vars(k).type, 'String')
      if strcmp(vars(k).type, 'Boolean')
        variables(k).start = any(strcmp(vars(k).start, {'true', '1'}));
      else
        variables(k).start = str2double(vars(k).start);
      end
    end
  end
  result = struct('modelName', md.modelName, 'description', md.description, ...
                   'fmiVersion', md.fmiVersion, 'guid', md.guid, ...
                   'generationTool', md.generationTool, 'modelIdentifier', md.modelIdentifier, ...
                   'defaultExperiment', struct('startTime', md.defaultStart, 'stopTime', md.defaultStop, ...
                                                'stepSize', md.defaultStep, 'tolerance', md.defaultTolerance), ...
                   'logCategories', {md.logCategories}, 'variables', variables);
  if nargout > 0
    info = result;
    return;
  end

  fprintf('%s: %s\n', result.modelName, result.description);
  fprintf('  FMI %s co-simulation, %s, GUID %s\n', result.fmiVersion, result.modelIdentifier, result.guid);
  e = result.defaultExperiment;
  fprintf('  default experiment: start %s, stop %s, step %s\n', text(e.startTime), text(e.stopTime), ...
           text(e.stepSize));
  if ~isempty(result.logCategories)
    fprintf('  log categories: %s\n', strjoin(result.logCategories, ', '));
  end
  fprintf('\n  %-20s %-11s %-11s %-8s %-10s %-8s %s\n', 'name', 'causality', 'variability', 'type', ...
           'start', 'unit', 'description');
  for k = 1:numel(variables)
    v = variables(k);
    fprintf('  %-20s %-11s %-11s %-8s %-10s %-8s %s\n', v.name, v.causality, v.variability, v.type, ...
             text(v.start), v.unit, v.description);
  end
end

function t = text(v)
  if isempty(v)
    t = '';
  elseif ischar(v)
    t = v;
  else
    t = num2str(v, 10);
  end
end
