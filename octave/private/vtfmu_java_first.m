function running = vtfmu_java_first()
  % Makes sure the tool's own Java VM runs before an FMU that uses Java is
  % loaded, and answers whether it does.
  %
  % Octave starts its VM on the first use of Java, MATLAB at start-up. A
  % self-contained FMU that finds no VM in the process starts one of its
  % own; a VM that Octave would later join lacks Octave's own classes and
  % options, and Octave's Java then fails or takes the session down. With
  % the tool's VM started first, the FMU joins it (and still loads its
  % model from its own jars), so that order cannot arise. usejava('jvm')
  % starts Octave's VM; in MATLAB it only asks.
  persistent answer
  if isempty(answer)
    answer = false;
    try
      answer = usejava('jvm');
    catch
    end
    if ~answer
      warning('vtfmu:noJava', ['%s has no Java VM running (in Octave: Java failed to start, see ', ...
               'javaclasspath/JAVA_HOME; in MATLAB: started with -nojvm). An FMU that needs Java ', ...
               'starts a VM of its own; use no Java of the tool itself in this session.'], toolName());
    end
  end
  running = answer;
end

function name = toolName()
  if exist('OCTAVE_VERSION', 'builtin')
    name = 'Octave';
  else
    name = 'MATLAB';
  end
end
