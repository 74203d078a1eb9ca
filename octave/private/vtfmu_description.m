function md = vtfmu_description(file)
  % What the toolbox needs from a modelDescription.xml (FMI 2.0), read
  % without Java: Octave's xmlread needs its Java VM, and the toolbox must
  % not start Java on its own terms. A small tokenizer is enough for the
  % description's plain element-and-attribute XML.

  fid = fopen(file, 'r', 'n', 'UTF-8');
  if fid < 0
    error('vtfmu:description', 'cannot read %s', file);
  end
  text = fread(fid, Inf, '*char')';
  fclose(fid);

  % Comments, processing instructions, the document type and CDATA carry
  % nothing the description needs.
  text = regexprep(text, '<!--.*?-->', '');
  text = regexprep(text, '<\?.*?\?>', '');
  text = regexprep(text, '<!\[CDATA\[.*?\]\]>', '');
  text = regexprep(text, '<![^>]*>', '');

  % A tag ends at the first '>' outside quotes ('>' may stand in a value).
  tags = regexp(text, '<(?:[^>"'']|"[^"]*"|''[^'']*'')*>', 'match');
  if isempty(tags)
    error('vtfmu:description', '%s holds no XML elements', file);
  end

  md = struct('fmiVersion', '', 'modelName', '', 'guid', '', 'description', '', ...
               'generationTool', '', 'modelIdentifier', '', 'defaultStart', [], ...
               'defaultStop', [], 'defaultStep', [], 'defaultTolerance', [], ...
               'logCategories', {{}}, 'variables', []);
  vars = struct('name', {}, 'valueReference', {}, 'type', {}, 'causality', {}, ...
                 'variability', {}, 'initial', {}, 'start', {}, 'unit', {}, ...
                 'description', {}, 'declaredType', {}, 'index', {});
  typeUnits = struct('name', {}, 'unit', {});
  stack = {};
  current = [];        % the ScalarVariable being read
  simpleType = '';     % the SimpleType being read
  seenRoot = false;
  seenCoSimulation = false;
  valueTypes = {'Real', 'Integer', 'Boolean', 'String', 'Enumeration'};

  for k = 1:numel(tags)
    tag = tags{k};
    closing = tag(2) == '/';
    selfClosing = tag(end-1) == '/';
    name = regexp(tag, '^</?([^\s/>]+)', 'tokens', 'once');
    if isempty(name)
      error('vtfmu:description', '%s: a malformed tag %s', file, tag);
    end
    name = name{1};
    if closing
      if isempty(stack) || ~strcmp(stack{end}, name)
        error('vtfmu:description', '%s: </%s> does not close the open element', file, name);
      end
      stack(end) = [];
      if strcmp(name, 'ScalarVariable')
        vars(end+1) = current; %#ok<AGROW>
        current = [];
      elseif strcmp(name, 'SimpleType')
        simpleType = '';
      end
      continue;
    end
    a = attributes(tag(numel(name) + 2:end));
    parent = '';
    if ~isempty(stack)
      parent = stack{end};
    end
    switch name
      case 'fmiModelDescription'
        seenRoot = true;
        md.fmiVersion = field(a, 'fmiVersion', '');
        md.modelName = field(a, 'modelName', '');
        md.guid = field(a, 'guid', '');
        md.description = field(a, 'description', '');
        md.generationTool = field(a, 'generationTool', '');
      case 'CoSimulation'
        seenCoSimulation = true;
        md.modelIdentifier = field(a, 'modelIdentifier', '');
      case 'DefaultExperiment'
        md.defaultStart = number(a, 'startTime', file);
        md.defaultStop = number(a, 'stopTime', file);
        md.defaultStep = number(a, 'stepSize', file);
        md.defaultTolerance = number(a, 'tolerance', file);
      case 'Category'
        if strcmp(parent, 'LogCategories')
          md.logCategories{end+1} = field(a, 'name', '');
        end
      case 'SimpleType'
        simpleType = field(a, 'name', '');
      case 'ScalarVariable'
        current = struct('name', field(a, 'name', ''), ...
                          'valueReference', number(a, 'valueReference', file), ...
                          'type', '', ...
                          'causality', field(a, 'causality', 'local'), ...
                          'variability', field(a, 'variability', 'continuous'), ...
                          'initial', field(a, 'initial', ''), ...
                          'start', '', 'unit', '', ...
                          'description', field(a, 'description', ''), ...
                          'declaredType', '', 'index', numel(vars) + 1);
        if isempty(current.name) || isempty(current.valueReference)
          error('vtfmu:description', '%s: a ScalarVariable without name or valueReference', file);
        end
      otherwise
        if any(strcmp(name, valueTypes))
          if strcmp(parent, 'ScalarVariable') && ~isempty(current)
            current.type = name;
            current.start = field(a, 'start', '');
            current.unit = field(a, 'unit', '');
            current.declaredType = field(a, 'declaredType', '');
          elseif strcmp(parent, 'SimpleType')
            typeUnits(end+1) = struct('name', simpleType, 'unit', field(a, 'unit', '')); %#ok<AGROW>
          end
        end
    end
    if ~selfClosing
      stack{end+1} = name; %#ok<AGROW>
    end
    if selfClosing && strcmp(name, 'ScalarVariable')
      error('vtfmu:description', '%s: ScalarVariable "%s" has no type element', file, current.name);
    end
  end

  if ~seenRoot
    error('vtfmu:description', '%s is no FMI model description', file);
  end
  if isempty(regexp(md.fmiVersion, '^2\.', 'once'))
    error('vtfmu:description', '%s: FMI version "%s"; this toolbox hosts FMI 2.0', file, md.fmiVersion);
  end
  if ~seenCoSimulation || isempty(md.modelIdentifier)
    error('vtfmu:description', '%s: the FMU offers no co-simulation (no CoSimulation element with a modelIdentifier)', file);
  end
  % A variable without its own unit has its declared type's.
  for k = 1:numel(vars)
    if isempty(vars(k).type)
      error('vtfmu:description', '%s: ScalarVariable "%s" has no type element', file, vars(k).name);
    end
    if isempty(vars(k).unit) && ~isempty(vars(k).declaredType)
      hit = find(strcmp({typeUnits.name}, vars(k).declaredType), 1);
      if ~isempty(hit)
        vars(k).unit = typeUnits(hit).unit;
      end
    end
  end
  md.variables = vars;
end

function a = attributes(text)
  % Names and values, entities decoded.
  pairs = regexp(text, '([^\s=]+)\s*=\s*("[^"]*"|''[^'']*'')', 'tokens');
  a = struct('names', {cell(1, numel(pairs))}, 'values', {cell(1, numel(pairs))});
  for k = 1:numel(pairs)
    a.names{k} = pairs{k}{1};
    a.values{k} = decode(pairs{k}{2}(2:end-1));
  end
end

function v = field(a, name, default)
  hit = find(strcmp(a.names, name), 1);
  if isempty(hit)
    v = default;
  else
    v = a.values{hit};
  end
end

function v = number(a, name, file)
  t = field(a, name, '');
  if isempty(t)
    v = [];
    return;
  end
  v = str2double(t);
  if ~isfinite(v)
    error('vtfmu:description', '%s: %s="%s" is not a number', file, name, t);
  end
end

function t = decode(t)
  if ~any(t == '&')
    return;
  end
  [tok, parts] = regexp(t, '&(#x[0-9A-Fa-f]+|#[0-9]+|lt|gt|amp|quot|apos);', 'tokens', 'split');
  out = parts{1};
  for k = 1:numel(tok)
    e = tok{k}{1};
    switch e
      case 'lt', c = '<';
      case 'gt', c = '>';
      case 'amp', c = '&';
      case 'quot', c = '"';
      case 'apos', c = '''';
      otherwise
        if e(2) == 'x'
          c = utf8(hex2dec(e(3:end)));
        else
          c = utf8(str2double(e(2:end)));
        end
    end
    out = [out, c, parts{k+1}]; %#ok<AGROW>
  end
  t = out;
end

function c = utf8(code)
  % A character reference as the rest of the text holds its characters:
  % UTF-8 bytes in Octave, UTF-16 characters in MATLAB.
  if code < 128 || ~exist('OCTAVE_VERSION', 'builtin')
    c = char(code);
  else
    c = char(utf8_bytes(code));
  end
end

function b = utf8_bytes(code)
  if code < 2^11
    b = [192 + floor(code / 64), 128 + mod(code, 64)];
  elseif code < 2^16
    b = [224 + floor(code / 4096), 128 + mod(floor(code / 64), 64), 128 + mod(code, 64)];
  else
    b = [240 + floor(code / 262144), 128 + mod(floor(code / 4096), 64), ...
         128 + mod(floor(code / 64), 64), 128 + mod(code, 64)];
  end
end
